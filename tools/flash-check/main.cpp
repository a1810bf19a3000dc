// flash-check: runs the flash agent's check (and, if asked, the update) of a new BIOS image
// against a flash part, natively, with the hwport stand-in holding the flash part and playing the
// firmware's SMI handlers. Prints the library's log, the result codes and what the firmware got.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "flash_agent/agent_state.h"
#include "flash_agent/config_block.h"
#include "flash_agent/update_sequence.h"
#include "platform_sim/hwport/hwport_control.h"
#include "platform_sim/hwport/low_memory.h"
#include "platform_sim/hwport/windows_fake.h"
#include "tools/common/command_line.h"
#include "tools/common/config_block_file.h"
#include "tools/common/output_file.h"
#include "tools/common/read_file.h"
#include "tools/flash-check/config_overrides.h"
#include "tools/flash-check/image_reach.h"
#include "tools/flash-check/result_codes.h"

namespace {
// These become the process's exit status and must stay in step with the list that ends kFooter. A
// --flash-out file that cannot be written gives kBadInput even when the image was accepted.
constexpr int kAccepted = 0, kRefused = 1, kBadInput = 2;

constexpr const char *kDescription =
    "Runs TVEX_check_bios_image of the flash agent (the library code itself, built for this host) on\n"
    "NEW.bin, with the hwport stand-in holding CURRENT.bin as the flash part and the simulated\n"
    "firmware's SMI handlers (OFBD 0x26, BIOS Guard 0x1D-0x1F, the configured whole-image SMI).\n"
    "Prints the library's debug log, the result code and its meaning, TVEX_message, TVEX_block_count\n"
    "and what the firmware was handed, by each call and in all.\n";

constexpr const char *kFooter =
    "Image layout the library expects, in NEW.bin and in CURRENT.bin:\n"
    "  identification record  \"$BOOTEFI$\", searched for in the boot-block window. SMI flash: in\n"
    "                         NEW.bin the last BootBlockSize bytes before FLASH_SIZE, in CURRENT.bin\n"
    "                         the last BootBlockSize bytes of the part (the BIOS region is its top\n"
    "                         FLASH_SIZE bytes); BIOS Guard: the first BiosGuard[MeUd]RecoveryImageSize\n"
    "                         bytes of NEW.bin; APL: its first FlashPartSize bytes. From the\n"
    "                         signature: byte 11 the hardware compatibility version, then\n"
    "                         NUL-terminated texts of up to 30 bytes:\n"
    "                         offset 14 ProjectName, 44 ProjectName2, 74 BrandTag, 106 ExtraTag\n"
    "                         (128 bytes in all).\n"
    "  whitelist              \"$QFWLIST$\" ... \"$QFWLISTEND$\" within the first FlashPartSize bytes of\n"
    "                         NEW.bin: at offset 90 the entry count (32-bit), from offset 94 the\n"
    "                         entries, 30 bytes each, the project names the image may replace.\n"
    "  capsule (BIOS Guard)   a 30-byte header: GUID, HeaderSize, CapsuleImageSize at 24,\n"
    "                         ImageDataOffset at 28.\n"
    "CURRENT.bin must be exactly FlashPartSize bytes (the whole flash part). An image shorter than\n"
    "what the library reads in this configuration is refused before it runs.\n"
    "\n"
    "What the simulated firmware writes into the flash part (--flash-out): of an image it takes\n"
    "over (OFBD request 8, the whole-image SMI, a BIOS Guard command after an upload), the flash\n"
    "image: what follows the capsule header (from ImageDataOffset up to CapsuleImageSize) when the\n"
    "image starts with one, else the image itself. A flash image at least as large as the part\n"
    "fills the part from its start; a smaller one is the BIOS region and ends at the part's top.\n"
    "The region pass writes each piece at its offset in the BIOS region, the top FLASH_SIZE bytes\n"
    "of the part.\n"
    "\n"
    "exit status: 0 accepted, 1 refused (by the library, or an image too short), 2 bad usage, bad\n"
    "configuration, a flash part of the wrong size, unreadable files or an output that cannot be\n"
    "written";

// ParseCommandLine fills this and Run reads it as const. hasCrfbios is kept apart from the text
// because an empty CRFBIOS variable differs from an absent one.
struct Options {
  std::string image, flash, config, dll, crfbios;
  UINT32 callerId = 0x100;
  UINT32 flags = 0;
  bool update = false, biosGuardActive = false, hasCrfbios = false, fullLog = false, json = false;
  std::optional<std::string> flashOut;
};

// What the simulated firmware had received, at one moment: the images as assembled so far and
// the counters of its handlers.
struct FirmwareState {
  // Each of the three ways to hand over an image has a byte count, an equality flag and counters.
  // The bytes describe the image assembled so far while the counters keep running, which is why
  // HandedOver copies the former and subtracts the latter.
  UINT32 ofbdBytes = 0, ofbdPieces = 0, bgBytes = 0, bgPieces = 0, bgCommands = 0, wholeCalls = 0,
         wholeBytes = 0;
  bool ofbdEqualsImage = false, bgEqualsImage = false, wholeEqualsImage = false;
};

FirmwareState TakeFirmwareState(const std::vector<uint8_t> &image) {
  FirmwareState f;
  auto received = [&](HwSimReceived which, UINT32 &bytes, bool &equals) {
    const UINT8 *data = nullptr;
    bytes = HWSIM_Received(which, &data);
    // Compares a prefix: 4096 received bytes count as equal when they match the first 4096 of an
    // 8192-byte image. The two tests in front keep memcmp from running when nothing was received
    // or when more arrived than the image holds. Nothing received therefore reads as not equal.
    equals = bytes != 0 && bytes <= image.size() && memcmp(data, image.data(), bytes) == 0;
  };
  received(HWSIM_OFBD_IMAGE, f.ofbdBytes, f.ofbdEqualsImage);
  received(HWSIM_BG_CAPSULE, f.bgBytes, f.bgEqualsImage);
  received(HWSIM_WHOLE_IMAGE, f.wholeBytes, f.wholeEqualsImage);
  f.ofbdPieces = HWSIM_Counter(HWSIM_OFBD_PIECES);
  f.bgPieces = HWSIM_Counter(HWSIM_BG_PIECES);
  f.bgCommands = HWSIM_Counter(HWSIM_BG_COMMANDS);
  f.wholeCalls = HWSIM_Counter(HWSIM_WHOLE_IMAGE_CALLS);
  return f;
}

// What one call handed over: the pieces, commands and calls it made, and the images they
// assembled (none where it made none).
FirmwareState HandedOver(const FirmwareState &before, const FirmwareState &after) {
  FirmwareState d;
  // Counters run on across calls, so the difference is this call's share: 3 pieces before and 10
  // after make 7.
  d.ofbdPieces = after.ofbdPieces - before.ofbdPieces;
  d.bgPieces = after.bgPieces - before.bgPieces;
  d.bgCommands = after.bgCommands - before.bgCommands;
  d.wholeCalls = after.wholeCalls - before.wholeCalls;
  // The byte counts are taken from the later snapshot, not subtracted. When the call made no
  // pieces, the zero and false defaults stay, so an image left over from the check is not credited
  // to an update that handed over nothing.
  if (d.ofbdPieces != 0) d.ofbdBytes = after.ofbdBytes, d.ofbdEqualsImage = after.ofbdEqualsImage;
  if (d.bgPieces != 0) d.bgBytes = after.bgBytes, d.bgEqualsImage = after.bgEqualsImage;
  if (d.wholeCalls != 0) d.wholeBytes = after.wholeBytes, d.wholeEqualsImage = after.wholeEqualsImage;
  return d;
}

// Holds copies of what one library call left behind, since the next call may change the library's
// message and block count.
struct CallReport {
  std::string name;
  FirmwareState handedOver;
  UINT32 code = 0;
  std::string message;
  UINT32 blockCount = 0;
  std::vector<std::string> log;
  std::vector<std::string> steps;
};

// Leaves value untouched on failure. The minus sign is refused up front because strtoull accepts
// it and returns the wrapped-around number.
bool ParseNumber(const std::string &text, UINT32 &value) {
  if (text.empty() || text[0] == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would look
  // like a bad number.
  errno = 0;
  char *end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  // Trailing text is refused, as in "12k", where end stops at the k. 0x100000000 fits in 64 bits
  // but fails the last test, which protects the narrowing cast below.
  if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull) return false;
  value = static_cast<UINT32>(v);
  return true;
}

// A 32-bit number option, decimal or 0x-hexadecimal.
CLI::Option *AddNumber(CLI::App &app, const std::string &name, UINT32 &target, const std::string &description) {
  // The callback runs during parsing, after this function has returned. It therefore holds its own
  // copy of name, and target must outlive the parse. Taking the value as text leaves the number
  // format and the range to ParseNumber.
  return app
      .add_option_function<std::string>(
          name,
          [&target, name](const std::string &text) {
            if (!ParseNumber(text, target))
              throw CLI::ValidationError(name, "needs a 32-bit number (decimal or 0x-hexadecimal), not '" + text + "'");
          },
          description)
      ->type_name("N");
}

// Fills `o` from argv; the exit status when there is nothing more to do (help: 0, bad usage: 2).
std::optional<int> ParseCommandLine(int argc, char **argv, Options &o) {
  // The options are bound to the fields of o, so parsing writes straight into it and an option
  // that is not given leaves the field's default.
  CLI::App app{kDescription, "flash-check"};
  tools::UseToolStyle(app);
  app.footer(kFooter);
  app.get_formatter()->column_width(24);
  app.add_option("--image", o.image, "the new image")->type_name("NEW.bin")->required();
  app.add_option("--flash", o.flash, "the flash part the stand-in holds")->type_name("CURRENT.bin")->required();
  AddNumber(app, "--caller-id", o.callerId, "TVEX_caller_id (default 0x100; set after --config)");
  AddNumber(app, "--flags", o.flags, "dwFlags of the calls (default 0; bit 4 asks for the region pass)");
  app.add_option("--dll", o.dll,
                 "take the configuration from a built flash agent DLL's block (as\n"
                 "agent-config show reads it) instead of this build's; --config then\n"
                 "overrides members of it")
      ->type_name("FILE.dll");
  app.add_option("--config", o.config,
                 "a JSON object overriding members of TevoWinBiosFirmwareHeader or of the\n"
                 "$PEHEADER$ group by name, e.g. {\"ModelName\": \"K7Q2RN\",\n"
                 "\"BiosFlashTransferSmiNumber\": \"0x40\", \"RegionTable[4].Size\": 4096};\n"
                 "unnamed members keep this build's values. The output of\n"
                 "agent-config show --json (a built DLL's configuration) is accepted too")
      ->type_name("FILE.json");
  app.add_flag("--bios-guard-active", o.biosGuardActive, "the firmware reports BIOS Guard active (SMI 0x1E)");
  // The option object is kept so that the last statement can ask how often it was given; the text
  // alone could not tell an empty value from a missing option.
  CLI::Option *crfbios =
      app.add_option("--crfbios", o.crfbios, "the firmware variable CRFBIOS holds TEXT as UTF-16 (default: absent)")
          ->type_name("TEXT");
  app.add_flag("--update", o.update,
                                     "run TVEX_update_bios_firmware after an accepted check, as a flashing\n"
                                     "application would");
  app.add_option_function<std::string>(
         "--flash-out", [&o](const std::string &path) { o.flashOut = path; },
         "write the flash part as the simulated firmware left it after the calls to\n"
         "FILE (the check already hands the image over in most modes; a refused\n"
         "image leaves the flash as it was; an image too short to run leaves FILE\n"
         "alone), whole or not at all; FILE must be absent or a regular file that\n"
         "is not read-only")
      ->type_name("FILE")
      ->check(tools::NonEmpty("a file"));
  app.add_flag("--full-log", o.fullLog, "every log line (by default the per-piece copy lines are summarised)");
  app.add_flag("--json", o.json, "the report as JSON");
  return tools::ParseToolCommandLine(app, argc, argv, [&] { o.hasCrfbios = crfbios->count() != 0; });
}

using tools::ReadFile;

// digits is the least number of hexadecimal digits, padded with zeros: Hex(0x1F, 8) gives
// 0x0000001F, and the default 0 gives 0x1F. The longest result is 18 characters plus the
// terminator, which the buffer holds.
std::string Hex(uint64_t value, int digits = 0) {
  char text[24];
  snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Searching backwards from position 0 can match at the very start alone, which makes this a prefix
// test.
bool IsPieceLine(const std::string &line) {
  return line.rfind("STEP_A2 TVEX_memcpy(", 0) == 0;
}

// The log lines of one call; runs of per-piece lines shrink to the first one and a count.
void TakeLog(UINT32 from, bool fullLog, CallReport &report) {
  // The log grows over the whole run, so from marks where this call's lines begin.
  UINT32 count = HWSIM_LogLineCount();
  UINT32 skipped = 0;
  for (UINT32 i = from; i < count; ++i) {
    std::string line = HWSIM_LogLine(i);
    // A step is a line of exactly five characters, such as STEP3; the longer STEP_A2 piece lines
    // do not qualify. It is recorded here and also stays in the log.
    if (line.size() == 5 && line.rfind("STEP", 0) == 0) report.steps.push_back(line);
    bool piece = IsPieceLine(line);
    // Four piece lines in a row come out as the first one and "... 3 more piece lines". Testing i
    // > from keeps the first line of this call from being compared with the last line of the
    // previous one, so each call shows at least one line of its own run.
    if (!fullLog && piece && i > from && IsPieceLine(HWSIM_LogLine(i - 1))) {
      ++skipped;
      continue;
    }
    // The count has to be written before the line that ends the run, or the log would be out of
    // order.
    if (skipped != 0) {
      report.log.push_back("... " + std::to_string(skipped) + " more piece lines");
      skipped = 0;
    }
    report.log.push_back(line);
  }
  // A run that reaches the end of the log has no following line to trigger its count.
  if (skipped != 0) report.log.push_back("... " + std::to_string(skipped) + " more piece lines");
}

// The new image as the library gets it: in low memory, whose addresses are the same in every
// run, since the library logs the pointer.
class PlacedImage {
 public:
  explicit PlacedImage(const std::vector<uint8_t> &image) : size_(image.size()) {
    // An empty image still asks for one byte, so that Run can read a null data() as a lack of
    // memory.
    data_ = static_cast<UINT8 *>(AllocateLowMemory(size_ != 0 ? size_ : 1));
    if (data_ != nullptr && size_ != 0) memcpy(data_, image.data(), size_);
  }
  // A copy would hold the same pointer, and both destructors would free it.
  PlacedImage(const PlacedImage &) = delete;
  PlacedImage &operator=(const PlacedImage &) = delete;
  ~PlacedImage() {
    // The size must be the one used for the allocation, including the 1 that stands in for an
    // empty image.
    if (data_ != nullptr) FreeLowMemory(data_, size_ != 0 ? size_ : 1);
  }
  UINT8 *data() const { return data_; }

 private:
  UINT8 *data_ = nullptr;
  size_t size_;
};

// Brackets one library call with two snapshots and a log position, so that the report covers this
// call alone. The name also selects the function: "check" runs the check, and whatever else is
// passed runs the update.
CallReport RunCall(const char *name, const PlacedImage &placed, const std::vector<uint8_t> &image,
                   const Options &o) {
  CallReport report;
  report.name = name;
  // Must be read before the call, as must the snapshot below; taken later, they would already
  // include the call's own lines and pieces.
  UINT32 from = HWSIM_LogLineCount();
  const FirmwareState before = TakeFirmwareState(image);
  bool check = strcmp(name, "check") == 0;
  report.code = check ? TVEX_check_bios_image(placed.data(), nullptr, o.flags)
                      : TVEX_update_bios_firmware(placed.data(), nullptr, o.flags);
  // The message and the count are library globals, copied here before another call can replace
  // them.
  report.message = TVEX_message;
  report.blockCount = TVEX_block_count;
  TakeLog(from, o.fullLog, report);
  report.handedOver = HandedOver(before, TakeFirmwareState(image));
  return report;
}

struct Received {
  const char *name;
  HwSimReceived which;
  UINT32 bytes = 0;
  bool equalsImage = false;  // the bytes equal the image's first bytes
};

// Carries the same facts as PrintCall for scripts. The "firmware" part is this call's share; the
// totals of the whole run go into the top-level "firmware" object that Run builds.
nlohmann::json CallJson(const CallReport &r) {
  const FirmwareState &f = r.handedOver;
  return {{"code", r.code},
          {"code_hex", Hex(r.code, 8)},
          {"meaning", ResultMeaning(r.code)},
          {"message", r.message},
          {"block_count", r.blockCount},
          {"steps", r.steps},
          {"log", r.log},
          {"firmware",
           {{"ofbd", {{"bytes", f.ofbdBytes}, {"equals_image", f.ofbdEqualsImage}, {"pieces", f.ofbdPieces}}},
            {"bios_guard",
             {{"bytes", f.bgBytes},
              {"equals_image", f.bgEqualsImage},
              {"pieces", f.bgPieces},
              {"commands", f.bgCommands}}},
            {"whole_image_smi",
             {{"calls", f.wholeCalls}, {"bytes", f.wholeBytes}, {"equals_image", f.wholeEqualsImage}}}}}};
}

void PrintCall(const CallReport &r) {
  std::cout << r.name << ": " << Hex(r.code, 8) << " " << ResultMeaning(r.code) << "\n";
  for (const std::string &line : r.log) std::cout << "  | " << line << "\n";
  // back() on an empty vector is undefined, so a call that logged no step prints "none".
  std::cout << "  last step: " << (r.steps.empty() ? "none" : r.steps.back()) << "\n";
  std::cout << "  TVEX_message: \"" << r.message << "\"\n";
  std::cout << "  TVEX_block_count: " << r.blockCount;
  // A count with the top bit set is shown as a signed number too: 0xFFFFFFFF prints as 4294967295
  // (-1).
  if (r.blockCount & 0x80000000u) std::cout << " (" << static_cast<int32_t>(r.blockCount) << ")";
  std::cout << "\n";
  const FirmwareState &f = r.handedOver;
  std::cout << "  handed to the firmware: OFBD " << f.ofbdPieces << " pieces";
  if (f.ofbdPieces != 0) std::cout << " (" << f.ofbdBytes << " bytes)";
  std::cout << ", BIOS Guard " << f.bgPieces << " pieces";
  if (f.bgPieces != 0) std::cout << " (" << f.bgBytes << " bytes)";
  std::cout << " and " << f.bgCommands << " commands, whole-image SMI " << f.wholeCalls << " calls";
  if (f.wholeCalls != 0) std::cout << " (" << f.wholeBytes << " bytes)";
  std::cout << "\n";
}

int Run(const Options &o) {
  std::vector<uint8_t> image, flash;
  std::string error;
  // The second file is not read when the first fails, so error describes the file that stopped the
  // run.
  if (!ReadFile(o.image, image, error) || !ReadFile(o.flash, flash, error)) {
    std::cerr << "flash-check: " << error << "\n";
    return kBadInput;
  }
  if (flash.size() > 0xFFFFFFFFu) {
    std::cerr << "flash-check: " << o.flash << " is larger than 4 GiB\n";
    return kBadInput;
  }

  // The resets come first because the configuration, the flash part and the firmware variable are
  // all set up on top of the state they leave.
  HWSIM_Reset();
  ResetFakeWindows();
  ResetAgentState();
  if (!o.dll.empty()) {
    std::vector<uint8_t> dll;
    if (!ReadFile(o.dll, dll, error)) {
      std::cerr << "flash-check: " << error << "\n";
      return kBadInput;
    }
    std::string refusal;
    const std::optional<ConfigBlockFile> block = LocateConfigBlock(dll, refusal);
    if (!block) {
      std::cerr << "flash-check: --dll: " << o.dll << ": " << refusal << "\n";
      return kBadInput;
    }
    // The DLL's block goes through the same JSON route as --config, so the same rules for unknown,
    // unfitting and fixed members apply to it. It is applied first, which lets --config replace
    // single members of it.
    if (!ApplyConfigOverrides(ConfigBlockJson(dll, *block).dump(), error)) {
      std::cerr << "flash-check: --dll: " << o.dll << ": " << error << "\n";
      return kBadInput;
    }
  }
  if (!o.config.empty()) {
    std::vector<uint8_t> text;
    if (!ReadFile(o.config, text, error, tools::kTextFileLimit)) {
      std::cerr << "flash-check: " << error << "\n";
      return kBadInput;
    }
    if (!ApplyConfigOverrides(std::string(text.begin(), text.end()), error)) {
      std::cerr << "flash-check: " << o.config << ": " << error << "\n";
      return kBadInput;
    }
  }
  // Taken after both override steps, so that the sizes below are those of the configuration the
  // library will run with.
  const TevoFirmwareHeaderFields &c = Config();
  // The stand-in holds CURRENT.bin as the whole flash part: another size is not a flash part of
  // this configuration, and what the library would answer about it says nothing.
  if (flash.size() != c.FlashPartSize) {
    std::cerr << "flash-check: " << o.flash << " is " << flash.size() << " (" << Hex(flash.size())
              << ") bytes, but the configured flash part (FlashPartSize) is " << c.FlashPartSize << " ("
              << Hex(c.FlashPartSize) << ") bytes\n";
    return kBadInput;
  }

  // Refused before the calls, so that nothing runs for a flash that cannot be kept.
  std::optional<tools::OutputFile> flashOut;
  if (o.flashOut) {
    flashOut = tools::ResolveOutput(*o.flashOut, tools::NewFileMode(), error);
    if (!flashOut) {
      std::cerr << "flash-check: --flash-out: " << error << "\n";
      return kBadInput;
    }
  }

  // The update is counted as soon as it is asked for, although it may not run: the check's answer
  // is not known yet, and the update would use the same image.
  ImageReach reach = ComputeImageReach(c, image, o.biosGuardActive, o.update);
  // An image of exactly reach.bytes passes. A shorter one ends the run here with kRefused, with no
  // library call and no report on standard output, even with --json.
  if (image.size() < reach.bytes) {
    std::cerr << "flash-check: refused: " << o.image << " is " << image.size() << " (" << Hex(image.size())
              << ") bytes, but " << reach.reason << " reads " << reach.bytes << " (" << Hex(reach.bytes)
              << ") bytes of it\n";
    return kRefused;
  }

  HWSIM_SetFlash(flash.data(), static_cast<UINT32>(flash.size()));
  HWSIM_Set(HWSIM_BIOS_REGION_SIZE, c.FLASH_SIZE);
  // A number of 0 selects the OFBD hand-off, as in ComputeImageReach, so there is no whole-image
  // SMI to set up.
  if (c.BiosFlashTransferSmiNumber != 0) HWSIM_Set(HWSIM_WHOLE_IMAGE_SMI, c.BiosFlashTransferSmiNumber);
  HWSIM_Set(HWSIM_BIOS_GUARD_ACTIVE, o.biosGuardActive ? 1 : 0);
  // Without the option the variable keeps the state ResetFakeWindows gave it.
  if (o.hasCrfbios) {
    Fake().hasCrossFlashVariable = true;
    Fake().crossFlashVariable = Utf16Bytes(o.crfbios.c_str(), true);
  }
  // Assigned after the configuration steps, so the option's value, or its default 0x100, replaces
  // whatever they left there.
  TVEX_caller_id = o.callerId;

  std::vector<CallReport> calls;
  // Both calls get this one copy. The vector itself is not handed to the library, so the
  // comparisons with image are made against the file as it was read.
  const PlacedImage placed(image);
  if (placed.data() == nullptr) {
    std::cerr << "flash-check: no memory for " << o.image << "\n";
    return kBadInput;
  }
  calls.push_back(RunCall("check", placed, image, o));
  // The update follows an accepted check, code 0, and nothing else. Where updateRun is true calls
  // has a second entry, which the JSON branch relies on when it reads calls[1].
  bool updateRun = o.update && calls[0].code == 0;
  if (updateRun) calls.push_back(RunCall("update", placed, image, o));
  // One nonzero code is enough to refuse, so an update that fails after an accepted check also
  // ends with kRefused.
  bool accepted = true;
  for (const CallReport &r : calls) accepted = accepted && r.code == 0;

  // The reports below pick the entries by position, 0 for OFBD, 1 for BIOS Guard and 2 for the
  // whole image, so this order must be kept. The figures cover the check and the update together.
  Received received[] = {
      {"ofbd", HWSIM_OFBD_IMAGE}, {"bios_guard", HWSIM_BG_CAPSULE}, {"whole_image_smi", HWSIM_WHOLE_IMAGE}};
  for (Received &r : received) {
    const UINT8 *data = nullptr;
    r.bytes = HWSIM_Received(r.which, &data);
    r.equalsImage = r.bytes != 0 && r.bytes <= image.size() && memcmp(data, image.data(), r.bytes) == 0;
  }
  UINT32 ofbdPieces = HWSIM_Counter(HWSIM_OFBD_PIECES), ofbdTaken = HWSIM_Counter(HWSIM_OFBD_ACCEPTED_SIZE);
  UINT32 bgPieces = HWSIM_Counter(HWSIM_BG_PIECES), bgCommands = HWSIM_Counter(HWSIM_BG_COMMANDS);
  UINT32 bgOperation = HWSIM_Counter(HWSIM_BG_LAST_OPERATION), bgSize = HWSIM_Counter(HWSIM_BG_LAST_SIZE);
  UINT32 wholeCalls = HWSIM_Counter(HWSIM_WHOLE_IMAGE_CALLS);

  if (o.json) {
    nlohmann::json doc;
    doc["image"] = {{"file", o.image}, {"bytes", image.size()}, {"bytes_read_at_most", reach.bytes}};
    doc["flash"] = {{"file", o.flash}, {"bytes", flash.size()}};
    doc["caller_id"] = o.callerId;
    doc["flags"] = o.flags;
    doc["check"] = CallJson(calls[0]);
    // The key is present in each report: null says that the update was not asked for or that the
    // check refused the image.
    doc["update"] = updateRun ? CallJson(calls[1]) : nlohmann::json(nullptr);
    doc["firmware"] = {
        {"ofbd",
         {{"bytes", received[0].bytes},
          {"equals_image", received[0].equalsImage},
          {"pieces", ofbdPieces},
          {"taken_over_bytes", ofbdTaken}}},
        {"bios_guard",
         {{"bytes", received[1].bytes},
          {"equals_image", received[1].equalsImage},
          {"pieces", bgPieces},
          {"commands", bgCommands},
          {"last_operation", bgOperation},
          {"last_size", bgSize}}},
        {"whole_image_smi",
         {{"smi", c.BiosFlashTransferSmiNumber},
          {"calls", wholeCalls},
          {"bytes", received[2].bytes},
          {"equals_image", received[2].equalsImage}}},
    };
    if (o.flashOut) doc["flash_out"] = {{"file", *o.flashOut}, {"bytes", flash.size()}};
    doc["accepted"] = accepted;
    std::cout << doc.dump(2) << "\n";
  } else {
    std::cout << "image " << o.image << " (" << image.size() << " bytes), flash " << o.flash << " ("
              << flash.size() << " bytes), caller " << Hex(o.callerId) << ", flags " << Hex(o.flags) << "\n";
    for (const CallReport &r : calls) PrintCall(r);
    if (o.update && !updateRun) std::cout << "update: not run, the check refused the image\n";
    std::cout << "firmware received:\n";
    // With nothing received there is no remark, since equalsImage is false then and would
    // otherwise read as a difference.
    auto same = [](const Received &r) {
      return r.bytes == 0    ? ""
             : r.equalsImage ? ", equal to the image's first bytes"
                             : ", differs from the image";
    };
    std::cout << "  OFBD (SMI 0x26): " << received[0].bytes << " bytes in " << ofbdPieces << " pieces"
              << same(received[0])
              << ", taken over: " << (ofbdTaken != 0 ? std::to_string(ofbdTaken) + " bytes" : "no") << "\n";
    std::cout << "  BIOS Guard (SMI 0x1D/0x1F): " << received[1].bytes << " bytes in " << bgPieces
              << " pieces" << same(received[1]) << ", " << bgCommands << " commands";
    if (bgCommands != 0) std::cout << " (last: operation " << bgOperation << ", size " << Hex(bgSize) << ")";
    std::cout << "\n";
    std::cout << "  whole-image SMI";
    if (c.BiosFlashTransferSmiNumber != 0) std::cout << " " << Hex(c.BiosFlashTransferSmiNumber);
    std::cout << ": " << wholeCalls << " calls, " << received[2].bytes << " bytes" << same(received[2])
              << "\n";
    if (o.flashOut) std::cout << "flash part after the calls: " << *o.flashOut << " (" << flash.size() << " bytes)\n";
    std::cout << (accepted ? "accepted" : "refused") << "\n";
  }
  // Runs for refused images too, and after the report is printed, so a failed write leaves a
  // complete report on standard output while the exit status becomes 2.
  if (flashOut) {
    const UINT8 *written = nullptr;
    const UINT32 bytes = HWSIM_Received(HWSIM_FLASH, &written);
    if (!tools::WriteWhole(*flashOut, std::vector<uint8_t>(written, written + bytes), error)) {
      std::cerr << "flash-check: --flash-out: " << error << "\n";
      return kBadInput;
    }
  }
  return accepted ? kAccepted : kRefused;
}
}  // namespace

int main(int argc, char **argv) {
  Options options;
  // Tests whether a status is present, not its value: help returns a held 0, which still has to
  // end the program here.
  if (std::optional<int> done = ParseCommandLine(argc, argv, options)) return *done;
  return Run(options);
}
