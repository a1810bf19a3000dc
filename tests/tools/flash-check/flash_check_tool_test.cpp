// flash-check end to end: the built tool on image, flash and configuration files written here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/flash_agent/images.h"
#include "tests/tools/common/tool_process.h"

using namespace agent_images;
using nlohmann::json;

namespace {
constexpr uint32_t kRegionBlocks = (0xD0000 + 0x60000 + 0x30000 + 0x900000 + 0x160000) / 0x1000;

using tool_test::ToolRun;

using tool_test::TemporaryPath;

std::string Write(const std::string &name, const std::vector<uint8_t> &data) {
  return tool_test::WriteTemporaryFile(name, data);
}

std::string WriteText(const std::string &name, const std::string &text) {
  return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

ToolRun RunTool(const std::string &args) {
  return tool_test::RunCommand(std::string(FLASH_CHECK_BINARY) + " " + args);
}

json RunJson(const std::string &args, int expectedStatus) {
  ToolRun run = RunTool(args + " --json");
  EXPECT_EQ(run.exit_code, expectedStatus) << args << "\n" << run.err;
  json doc = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << args << "\n" << run.out.substr(0, 2000) << run.err;
  return doc;
}

const std::string kSmiSecureFlash =
    R"({"BiosGuardSupport": 0, "BIOS_GUARD_MEUD_SUPPORT": 0, "BiosFlashTransferSmiNumber": "0x40"})";

std::vector<uint8_t> Capsule(uint32_t size = kCapImageSize) {
  std::vector<uint8_t> image = MakeImage(BootEfi{}, size);
  PutCapsuleHeader(image, size);
  return image;
}

std::string LastStep(const json &call) {
  return call["steps"].empty() ? "" : call["steps"].back().get<std::string>();
}
}  // namespace

// This build's configuration hands the image over through OFBD during the check; the firmware
// receives it whole and an update after it does not hand it over again.
TEST(FlashCheckTool, ThisBuildChecksAndUpdatesThroughOfbd) {
  std::string flash = Write("flash.bin", MakeFlash(BootEfi{}));
  std::vector<uint8_t> imageBytes = MakeImage(BootEfi{});
  std::string image = Write("image.bin", imageBytes);
  json doc = RunJson("--image " + image + " --flash " + flash + " --update", 0);
  EXPECT_TRUE(doc["accepted"].get<bool>());
  EXPECT_EQ(doc["check"]["code"], 0u);
  EXPECT_EQ(doc["check"]["message"], "Image validation sucessfully completed. ");
  EXPECT_EQ(LastStep(doc["check"]), "STEP9");
  EXPECT_EQ(doc["update"]["code"], 0u);
  const json &ofbd = doc["firmware"]["ofbd"];
  EXPECT_EQ(ofbd["bytes"], kMeUdImageSize);
  EXPECT_TRUE(ofbd["equals_image"].get<bool>());
  EXPECT_EQ(ofbd["pieces"], kMeUdImageSize / 0x1000) << "the update streamed the image a second time";
  EXPECT_EQ(ofbd["taken_over_bytes"], kMeUdImageSize);
  // Per call: the check handed the image over, the update nothing.
  const json &byCheck = doc["check"]["firmware"], &byUpdate = doc["update"]["firmware"];
  EXPECT_EQ(byCheck["ofbd"]["pieces"], kMeUdImageSize / 0x1000);
  EXPECT_EQ(byCheck["ofbd"]["bytes"], kMeUdImageSize);
  EXPECT_TRUE(byCheck["ofbd"]["equals_image"].get<bool>());
  EXPECT_EQ(byUpdate["ofbd"]["pieces"], 0u);
  EXPECT_EQ(byUpdate["ofbd"]["bytes"], 0u);
  EXPECT_EQ(byUpdate["bios_guard"]["commands"], 0u);
  EXPECT_EQ(byUpdate["whole_image_smi"]["calls"], 0u);

  // The text report: the result with its meaning, the log with the piece lines summarised.
  ToolRun text = RunTool("--image " + image + " --flash " + flash);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("check: 0x00000000 accepted\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  handed to the firmware: OFBD " + std::to_string(kMeUdImageSize / 0x1000) +
                          " pieces (" + std::to_string(kMeUdImageSize) +
                          " bytes), BIOS Guard 0 pieces and 0 commands, whole-image SMI 0 calls\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  | STEP9\n"), std::string::npos);
  EXPECT_NE(text.out.find("  | ... " + std::to_string(kMeUdImageSize / 0x1000 - 1) + " more piece lines\n"),
            std::string::npos);
  EXPECT_NE(text.out.find("  OFBD (SMI 0x26): " + std::to_string(kMeUdImageSize) + " bytes in "),
            std::string::npos);
}

TEST(FlashCheckTool, RefusalsExitOneWithTheCodeAndItsMeaning) {
  BootEfi otherBrand;
  otherBrand.brand = "NONE";
  BootEfi otherProject;
  otherProject.project = "OTHER";
  BootEfi newerBoard;
  newerBoard.hwCompat = 2;
  struct Case {
    const char *name;
    BootEfi running;
    std::string extra;
    uint32_t code;
    const char *lastStep;
    const char *meaning;
  } cases[] = {
      {"brand", otherBrand, "", 0x80000004, "STEP4", "BrandTag of the running firmware is not \"TEVO\""},
      {"project", otherProject, "", 0x80000002, "STEP2", nullptr},
      {"version", newerBoard, "", 0x80000005, "STEP5", nullptr},
      {"caller", BootEfi{}, "--caller-id 0", 0x80000022, "", "this caller may not validate images"},
      {"caller-0201", BootEfi{}, "--caller-id 0x0201", 0x80000022, "", nullptr},
  };
  std::string image = Write("image.bin", MakeImage(BootEfi{}));
  for (const Case &c : cases) {
    std::string flash = Write("flash.bin", MakeFlash(c.running));
    json doc = RunJson("--image " + image + " --flash " + flash + " --update " + c.extra, 1);
    EXPECT_FALSE(doc["accepted"].get<bool>()) << c.name;
    EXPECT_EQ(doc["check"]["code"], c.code) << c.name;
    EXPECT_EQ(LastStep(doc["check"]), c.lastStep) << c.name;
    if (c.meaning != nullptr) EXPECT_EQ(doc["check"]["meaning"], c.meaning) << c.name;
    EXPECT_TRUE(doc["update"].is_null()) << c.name << ": an update after a refused check";
    EXPECT_EQ(doc["firmware"]["ofbd"]["bytes"], 0u) << c.name;
  }
}

// --config overrides the members by name; unnamed members keep this build's values.
TEST(FlashCheckTool, ConfigurationOverridesTakeEffect) {
  std::string smi = WriteText("smi.json", kSmiSecureFlash);
  std::string capsule = Write("capsule.bin", Capsule());
  std::string flash = Write("flash.bin", MakeFlash(BootEfi{}));

  // The whole-image SMI secure flash, then the update's region pass counting the blocks down.
  json doc = RunJson("--image " + capsule + " --flash " + flash + " --config " + smi + " --update", 0);
  EXPECT_EQ(doc["check"]["block_count"], kRegionBlocks);
  EXPECT_EQ(doc["update"]["block_count"], 0u);
  EXPECT_EQ(doc["update"]["message"], "BIOS update successfully completed. ");
  const json &whole = doc["firmware"]["whole_image_smi"];
  EXPECT_EQ(doc["check"]["firmware"]["whole_image_smi"]["calls"], 1u) << "the check hands the image over";
  EXPECT_EQ(doc["check"]["firmware"]["whole_image_smi"]["bytes"], kCapImageSize);
  EXPECT_EQ(doc["update"]["firmware"]["whole_image_smi"]["calls"], 0u);
  EXPECT_EQ(whole["smi"], 0x40);
  EXPECT_EQ(whole["calls"], 1u) << "the update handed the image over again";
  EXPECT_EQ(whole["bytes"], kCapImageSize);
  EXPECT_TRUE(whole["equals_image"].get<bool>());
  EXPECT_EQ(doc["firmware"]["ofbd"]["bytes"], 0u);

  // Another model, and a group member that the checks read.
  BootEfi z9{5, "Z9TEST", "Z9TEST", "TEVO", "EX"};
  std::string z9Flash = Write("z9flash.bin", MakeFlash(z9));
  std::string z9Image = Write("z9image.bin", MakeImage(z9));
  std::string z9Config = WriteText(
      "z9.json",
      R"({"ModelName": "Z9TEST", "ExtraTag": "EX", "TVEX_hardware_compatible_version": "0x80000005"})");
  EXPECT_EQ(
      RunJson("--image " + z9Image + " --flash " + z9Flash + " --config " + z9Config, 0)["check"]["code"],
      0u);
  EXPECT_EQ(RunJson("--image " + z9Image + " --flash " + z9Flash, 1)["check"]["code"], 0x80000001u);
  std::string z9Old = WriteText("z9old.json", R"({"ModelName": "Z9TEST", "ExtraTag": "EX"})");
  EXPECT_EQ(RunJson("--image " + z9Image + " --flash " + z9Flash + " --config " + z9Old, 1)["check"]["code"],
            0x80000005u);

  // A built DLL's configuration as agent-config shows it: the same members through the DLL's
  // own block, whose fixed members hold this build's values.
#ifdef AGENT_CONFIG_BINARY
  const std::string dll = std::string(FLASH_AGENT_DLL_DIR) + "/FlashAgentX64.dll";
  if (std::ifstream(dll).good()) {
    const std::string z9Dll = TemporaryPath("z9.dll");
    ASSERT_EQ(
        tool_test::RunCommand(std::string(AGENT_CONFIG_BINARY) + " set " + dll + " --out " + z9Dll +
                              " ModelName=Z9TEST ExtraTag=EX TVEX_hardware_compatible_version=0x80000005")
            .exit_code,
        0);
    const ToolRun shown =
        tool_test::RunCommand(std::string(AGENT_CONFIG_BINARY) + " show " + z9Dll + " --json");
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const std::string shownConfig = WriteText("shown.json", shown.out);
    EXPECT_EQ(RunJson("--image " + z9Image + " --flash " + z9Flash + " --config " + shownConfig,
                      0)["check"]["code"],
              0u);
    // The DLL itself gives the same configuration; --config then overrides members of it.
    EXPECT_EQ(RunJson("--image " + z9Image + " --flash " + z9Flash + " --dll " + z9Dll, 0)["check"]["code"],
              0u);
    EXPECT_EQ(RunJson("--image " + z9Image + " --flash " + z9Flash + " --dll " + z9Dll + " --config " +
                          WriteText("back.json", R"({"TVEX_hardware_compatible_version": "0x80000001"})"),
                      1)["check"]["code"],
              0x80000005u);
    ToolRun notDll = RunTool("--image " + z9Image + " --flash " + z9Flash + " --dll " + z9Image);
    EXPECT_EQ(notDll.exit_code, 2);
    EXPECT_NE(notDll.err.find("--dll: " + z9Image + ": "), std::string::npos) << notDll.err;
    json changed = json::parse(shown.out);
    changed["TevoWinBiosFirmwareHeader"]["EndSentinel"] = 1;
    ToolRun fixed = RunTool("--image " + z9Image + " --flash " + z9Flash + " --config " +
                            WriteText("fixed-shown.json", changed.dump()));
    EXPECT_EQ(fixed.exit_code, 2);
    EXPECT_NE(fixed.err.find("member EndSentinel is fixed"), std::string::npos) << fixed.err;
  }
#endif

  // Firmware-reported BIOS Guard: the capsule travels during the check.
  std::string bg = WriteText("bg.json", kSmiSecureFlash);
  doc = RunJson(
      "--image " + capsule + " --flash " + flash + " --config " + bg + " --bios-guard-active --update", 0);
  EXPECT_EQ(doc["firmware"]["bios_guard"]["bytes"], kCapImageSize);
  EXPECT_TRUE(doc["firmware"]["bios_guard"]["equals_image"].get<bool>());
  EXPECT_EQ(doc["firmware"]["bios_guard"]["commands"], 2u);
  EXPECT_EQ(doc["firmware"]["whole_image_smi"]["calls"], 0u);
}

// A running firmware of another project takes the image only through the whitelist, with
// cross-flashing unlocked by the firmware variable.
TEST(FlashCheckTool, CrossFlashNeedsTheWhitelistAndTheUnlockedVariable) {
  BootEfi other;
  other.project = "OTHER";
  other.project2 = "K7Q2RN";
  std::string flash = Write("flash.bin", MakeFlash(other));
  std::vector<uint8_t> listed = MakeImage(BootEfi{});
  PutWhitelist(listed, 0x100000, {"OTHER", "K7Q2RN"});
  std::string image = Write("listed.bin", listed);
  struct Case {
    std::string extra;
    int status;
    uint32_t code;
  } cases[] = {
      {std::string("--crfbios ") + CROSS_FLASH_UNLOCK, 0, 0},
      {"", 1, 0x80001001},
      {"--crfbios WRONG", 1, 0x80001001},
  };
  for (const Case &c : cases) {
    json doc = RunJson("--image " + image + " --flash " + flash + " " + c.extra, c.status);
    EXPECT_EQ(doc["check"]["code"], c.code) << c.extra;
    EXPECT_EQ(doc["firmware"]["ofbd"]["taken_over_bytes"], c.code == 0 ? kMeUdImageSize : 0u) << c.extra;
  }
}

// An image shorter than what the library reads in the configuration is refused before it runs;
// one of exactly that size runs (under the sanitizers a read past it would fail the run).
TEST(FlashCheckTool, ImagesShorterThanTheirReachAreRefused) {
  std::string flash = Write("flash.bin", MakeFlash(BootEfi{}));
  std::string smi = WriteText("smi.json", kSmiSecureFlash);
  struct Case {
    const char *name;
    uint32_t size;
    std::string extra;
    int status;
    const char *reason;
  } cases[] = {
      {"ofbd-exact", kMeUdImageSize, "", 0, nullptr},
      {"ofbd-short", kMeUdImageSize - 1, "", 1, "reads 38928384 (0x2520000) bytes of it"},
      {"smi-exact", kCapImageSize, "--update --config " + smi, 0, nullptr},
      {"smi-short", kCapImageSize - 1, "--update --config " + smi, 1, "the SMI secure flash copy"},
      {"tiny", 64, "", 1, "reads"},
      {"empty", 0, "", 1, "is 0 (0x0) bytes"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes =
        c.size >= 0x800 + kFlashSize ? Capsule(c.size) : std::vector<uint8_t>(c.size, 0x5A);
    std::string image = Write(std::string(c.name) + ".bin", bytes);
    ToolRun run = RunTool("--image " + image + " --flash " + flash + " " + c.extra);
    EXPECT_EQ(run.exit_code, c.status) << c.name << "\n" << run.err;
    if (c.reason != nullptr) {
      EXPECT_NE(run.err.find(std::string("refused: ")), std::string::npos) << c.name << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
      EXPECT_EQ(run.out, "") << c.name;
    }
  }
  // Under firmware-reported BIOS Guard the capsule header says how much is uploaded.
  std::vector<uint8_t> claims = Capsule();
  PutCapsuleHeader(claims, kCapImageSize + 1);
  ToolRun run = RunTool("--image " + Write("claims.bin", claims) + " --flash " + flash + " --config " + smi +
                        " --bios-guard-active");
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("the BIOS Guard upload of CapsuleImageSize bytes reads 33556481"), std::string::npos)
      << run.err;
}

TEST(FlashCheckTool, BadUsageAndBadConfigurationExitTwoNamingTheProblem) {
  std::string flash = Write("flash.bin", MakeFlash(BootEfi{}));
  std::string image = Write("image.bin", MakeImage(BootEfi{}));
  std::string files = "--image " + image + " --flash " + flash;
  struct Case {
    std::string args;
    const char *error;
  } cases[] = {
      {"--image " + image, "--flash is required"},
      {files + " --bogus", "not expected: --bogus"},
      {files + " --caller-id 0x100000000", "--caller-id: needs a 32-bit number"},
      {files + " --caller-id", "--caller-id: 1 required N missing"},
      {"--image " + TemporaryPath("absent.bin") + " --flash " + flash, "cannot read"},
      {files + " --config " + TemporaryPath("absent.json"), "cannot read"},
      {files + " --config " + WriteText("unknown.json", R"({"ModelNmae": "X"})"), "unknown member ModelNmae"},
      {files + " --config " + WriteText("u8.json", R"({"BiosGuardSupport": 256})"),
       "member BiosGuardSupport: 256 does not fit the member (1-byte integer)"},
      {files + " --config " + WriteText("neg.json", R"({"FLASH_SIZE": -1})"), "member FLASH_SIZE: -1"},
      {files + " --config " + WriteText("u32.json", R"({"FLASH_SIZE": "0x100000000"})"), "member FLASH_SIZE"},
      {files + " --config " + WriteText("hex.json", R"({"FLASH_SIZE": "12AB"})"),
       "is not a decimal or 0x-hexadecimal number"},
      {files + " --config " + WriteText("long.json", R"({"ExtraTag": "0123456789"})"),
       "member ExtraTag: \"0123456789\" is too long"},
      {files + " --config " + WriteText("num.json", R"({"ModelName": 7})"),
       "member ModelName: 7 must be text"},
      {files + " --config " + WriteText("bool.json", R"({"FormatTag": true})"), "member FormatTag"},
      {files + " --config " + WriteText("fixed.json", R"({"EndSentinel": 1})"),
       "member EndSentinel is fixed"},
      {files + " --config " + WriteText("array.json", R"([1, 2])"), "must be a JSON object"},
      {files + " --config " + WriteText("part.json", R"({"FlashPartSize": "0x1000000"})"),
       "flash.bin is 33554432 (0x2000000) bytes, but the configured flash part (FlashPartSize) is 16777216 "
       "(0x1000000) bytes"},
      {"--image " + image + " --flash " + Write("short-flash.bin", std::vector<uint8_t>(0x1000)),
       "short-flash.bin is 4096 (0x1000) bytes, but the configured flash part (FlashPartSize) is 33554432 "
       "(0x2000000) bytes"},
      {files + " --config " +
           WriteText("twice.json", R"({"FLASH_SIZE": 4096, "FormatTag": 1, "FLASH_SIZE": 8192})"),
       "member FLASH_SIZE is given twice"},
      {files + " --config " + WriteText("broken.json", R"({"FormatTag": )"), "not valid JSON"},
  };
  for (const Case &c : cases) {
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.args;
  }
  ToolRun help = RunTool("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: flash-check [OPTIONS]"), std::string::npos);
}

namespace {
// The ranges the region pass writes in this build: the boot block at the end of the BIOS region,
// then RegionTable.
struct Range {
  uint32_t offset, size;
};
constexpr Range kPassRanges[] = {{kFlashSize - kBootBlockSize, kBootBlockSize},
                                 {0x00D30000, 0x00060000},
                                 {0x003B0000, 0x00030000},
                                 {0x00430000, 0x00900000},
                                 {0x01120000, 0x00160000}};

// `flash` with the region pass's ranges of `image` (from `imageBase` on) written into the BIOS
// region, the top kFlashSize bytes of the part.
std::vector<uint8_t> WithRegionPass(std::vector<uint8_t> flash, const std::vector<uint8_t> &image,
                                    size_t imageBase) {
  const size_t regionBase = kFlashPartSize - kFlashSize;
  for (const Range &r : kPassRanges)
    std::copy_n(image.begin() + imageBase + r.offset, r.size, flash.begin() + regionBase + r.offset);
  return flash;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &bytes, size_t from, size_t length) {
  return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + length);
}

// Where two flash images first differ, for a message that says more than "not equal".
std::string FirstDifference(const std::string &got, const std::vector<uint8_t> &want) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (static_cast<uint8_t>(got[i]) != want[i]) return "first difference at offset " + std::to_string(i);
  return "";
}
}  // namespace

// --flash-out: the flash part as the simulated firmware left it, for each way the update can
// reach it. The firmware writes the flash image of what it took over (after a capsule header,
// or the image itself) and the region pass its pieces into the BIOS region at the part's top.
TEST(FlashCheckTool, FlashOutIsThePartAsTheFirmwareLeftIt) {
  const std::vector<uint8_t> current = MakeFlash(BootEfi{});
  const std::string flash = Write("flash.bin", current);
  const std::vector<uint8_t> plain = MakeImage(BootEfi{});
  const std::vector<uint8_t> capsule = Capsule();
  const std::vector<uint8_t> payload = Slice(capsule, 0x800, kFlashPartSize);
  const std::vector<uint8_t> plainPart = Slice(plain, 0, kFlashPartSize);
  std::vector<uint8_t> aplPart = Slice(capsule, 0x800, kFlashPartSize - 0x800);
  aplPart.resize(kFlashPartSize, 0);
  BootEfi otherBrand;
  otherBrand.brand = "NONE";
  struct Case {
    const char *name;
    const std::vector<uint8_t> &image;
    std::string args;
    std::vector<uint8_t> expected;
    int status;
  } cases[] = {
      // OFBD takes over the whole recovery image during the check; the update hands nothing.
      {"ofbd", plain, "--update", plainPart, 0},
      // The whole-image SMI gets the capsule; the update's region pass writes from the image as
      // given, capsule header included.
      {"smi", capsule, "--update --config " + WriteText("smi.json", kSmiSecureFlash),
       WithRegionPass(payload, capsule, 0), 0},
      // Without --update the check alone: the capsule is applied, the validation pass writes nothing.
      {"smi-check", capsule, "--config " + WriteText("smi.json", kSmiSecureFlash), payload, 0},
      // Firmware-reported BIOS Guard: the upload and command apply the capsule, the region pass
      // then starts at ImageDataOffset.
      {"bios-guard-active", capsule,
       "--update --bios-guard-active --config " + WriteText("smi.json", kSmiSecureFlash),
       WithRegionPass(payload, capsule, 0x800), 0},
      // Configured BIOS Guard: the whole recovery image through the whole-image SMI.
      {"bios-guard", plain,
       "--update --config " +
           WriteText("bg.json", R"({"BiosGuardSupport": 1, "BiosFlashTransferSmiNumber": "0x40"})"),
       WithRegionPass(plainPart, plain, 0), 0},
      // APL: the first FlashPartSize bytes of the capsule in the whole-image SMI's buffer of
      // FWCapImageSize bytes, whose last 0x800 bytes nothing writes (fresh memory reads 0).
      {"apl", capsule,
       "--update --config " + WriteText("apl.json", R"({"BiosGuardSupport": 0, "BIOS_GUARD_MEUD_SUPPORT": 0,
           "BiosFlashTransferSmiNumber": "0x40", "AplFlashSize": "0xD0000", "AplFlashRegionSize": "0xD0000"})"),
       WithRegionPass(aplPart, capsule, 0), 0},
  };
  for (const Case &c : cases) {
    const std::string out = TemporaryPath(std::string(c.name) + "-out.bin");
    std::remove(out.c_str());
    const std::string image = Write(std::string(c.name) + ".bin", c.image);
    json doc = RunJson("--image " + image + " --flash " + flash + " --flash-out " + out + " " + c.args, c.status);
    EXPECT_EQ(doc["flash_out"]["file"], out) << c.name << ": " << doc["check"]["meaning"] << " "
                                             << doc["check"]["message"] << " " << LastStep(doc["check"]);
    EXPECT_EQ(FirstDifference(tool_test::ReadText(out), c.expected), "") << c.name;
  }

  // A refused image leaves the part as it was.
  const std::string out = TemporaryPath("refused-out.bin");
  const std::string otherFlash = Write("other-flash.bin", MakeFlash(otherBrand));
  RunJson("--image " + Write("plain.bin", plain) + " --flash " + otherFlash + " --update --flash-out " + out, 1);
  EXPECT_EQ(FirstDifference(tool_test::ReadText(out), MakeFlash(otherBrand)), "");

  // What a rename cannot replace is refused before the library runs, and left alone.
  const ToolRun toDirectory =
      RunTool("--image " + Write("plain.bin", plain) + " --flash " + flash + " --flash-out /tmp");
  EXPECT_EQ(toDirectory.exit_code, 2);
  EXPECT_NE(toDirectory.err.find("--flash-out: cannot write /tmp: not a regular file"), std::string::npos)
      << toDirectory.err;
  EXPECT_EQ(toDirectory.out, "");
}

// Two runs on the same files print the same bytes, text and JSON, every log line included: the
// buffers the library logs lie at the same addresses in every run.
TEST(FlashCheckTool, TwoRunsGiveTheSameReport) {
  const std::string flash = Write("flash.bin", MakeFlash(BootEfi{}));
  const std::string plain = Write("plain.bin", MakeImage(BootEfi{}));
  const std::string capsule = Write("capsule.bin", Capsule());
  const std::string smi = WriteText("smi.json", kSmiSecureFlash);
  for (const std::string &args : {"--image " + plain + " --flash " + flash + " --update --full-log",
                                  "--image " + capsule + " --flash " + flash + " --config " + smi +
                                      " --bios-guard-active --update --full-log"}) {
    for (const char *format : {"", " --json"}) {
      const ToolRun first = RunTool(args + format), second = RunTool(args + format);
      ASSERT_EQ(first.exit_code, 0) << args << format << "\n" << first.err;
      EXPECT_TRUE(first.out == second.out) << args << format;
    }
  }
}
