// The fast-boot scenario booted several times in a row with the built bootsim, as a user runs it:
// the first boot goes the normal way and leaves the records, the second boots the recorded option
// directly, and each change to the second boot that must send it the normal way does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tool_test::ToolRun;

class FastBootTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterized test's name holds a '/', which would make the directory a subdirectory.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    work_ = fs::temp_directory_path() / ("bootsim-fast-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  static json Scenario() {
    std::ifstream in(std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/fast_boot.json");
    return json::parse(in);
  }
  // Boots `scenario` twice in a row; the JSON of both boots.
  json BootTwice(const json &scenario, const std::string &extra = "") {
    const fs::path file = work_ / "scenario.json";
    std::ofstream(file) << scenario.dump(2);
    const ToolRun r = tool_test::RunCommand(
        "cd '" + work_.string() + "' && '" BOOTSIM_BINARY "' scenario.json --boots 2 --json " + extra);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? json::parse(r.out) : json();
  }
  fs::path work_;
};

std::vector<std::string> Writes(const json &fastBoot) {
  std::vector<std::string> out;
  for (const auto &w : fastBoot["records_written"])
    out.push_back(w["variable"].get<std::string>() + " " + w["kind"].get<std::string>());
  return out;
}

// What the loader (LoadOptionsApp) was given, as it leaves it in a variable.
std::string LoadOptionsSeen(const json &report) {
  for (const auto &v : report["variables"])
    if (v["name"] == "LoadOptionsSeen") return v["after"]["data"];
  return "";
}

void ExpectTheFastSecondBoot(const json &j) {
  ASSERT_EQ(j["summary"].size(), 2u);
  EXPECT_EQ(j["summary"][0]["path"], "normal");
  EXPECT_EQ(j["summary"][1]["path"], "fast");
  const json &first = j["boots"][0]["fast_boot"];
  const json &second = j["boots"][1]["fast_boot"];
  // The first boot has no record: the fast path ends at its recorder entry, and the normal boot
  // that follows leaves both records at ready-to-boot.
  EXPECT_EQ(first["decision"], "every check passed");
  EXPECT_NE(first["fast_path"].get<std::string>().find("RegisterLastBootRecorder"), std::string::npos);
  EXPECT_EQ(Writes(first), (std::vector<std::string>{"FastBootOption created", "LastBoot created"}));
  EXPECT_TRUE(first["post_codes"].empty());
  // The second boots Boot0001 itself: the POST code on port 0x80 (16 bits) and its text on the
  // trace hub, the loader with the option's data ("laptop").
  EXPECT_TRUE(second["policy"]["last_boot_valid"].get<bool>());
  EXPECT_EQ(second["policy"]["last_boot_option"], 1);
  EXPECT_EQ(second["fast_path"], "StartFastBoot: Boot0001 booted directly");
  ASSERT_EQ(second["post_codes"].size(), 1u);
  EXPECT_EQ(second["post_codes"][0]["value"], 0xFB);
  EXPECT_EQ(second["post_codes"][0]["width"], 2);
  EXPECT_EQ(second["trace_hub_messages"], json::array({"POSTCODE = <000000FB>\r\n"}));
  EXPECT_EQ(second["interrupt_polls_us"].size(), 2u);  // 100 ms: asked at once and after one stall
  EXPECT_EQ(LoadOptionsSeen(j["boots"][1]), "6C6170746F70");
  // The fast boot skipped the network and SATA controllers: the loader starts earlier.
  EXPECT_LT(second["loader_start_us"].get<uint64_t>(), first["loader_start_us"].get<uint64_t>());
  EXPECT_TRUE(j["boots"][1]["misuse"].empty()) << j["boots"][1]["misuse"].dump();
}

TEST_F(FastBootTool, TheSecondBootTakesTheFastPath) {
  ExpectTheFastSecondBoot(BootTwice(Scenario()));
}

// The real drivers: their port and trace-hub writes reach the simulated platform through the
// trap layer and show the same.
TEST_F(FastBootTool, TheRealBinariesTakeTheFastPathToo) {
  if (!fs::exists(std::string(BOOTSIM_BINARY_DIR) + "/BootManagerDxe.efi"))
    GTEST_SKIP() << "run make build-efi";
  ExpectTheFastSecondBoot(BootTwice(Scenario(), "--real-binaries"));
}

struct Variant {
  const char *name;
  json secondBoot;       // the fast_boot.boots[1] entry
  const char *decision;  // the start of the decision text
  const char *fastPath;  // a part of how the fast path ended (empty: it did not run)
  bool loader;           // the normal path still boots the loader
};

const json kLastBootFailed = {{"name", "LastBootFailed"},
                              {"guid", "{B540A530-6978-4DA7-91CB-7207D764D262}"},
                              {"attributes", 7},
                              {"u32", 1}};

class FastBootVariants : public FastBootTool, public ::testing::WithParamInterface<Variant> {};

TEST_P(FastBootVariants, FallBackToTheNormalPath) {
  const Variant &v = GetParam();
  json scenario = Scenario();
  scenario["fast_boot"]["boots"] = json::array({json::object(), v.secondBoot});
  const json j = BootTwice(scenario);
  ASSERT_EQ(j["summary"].size(), 2u);
  EXPECT_EQ(j["summary"][0]["path"], "normal");
  EXPECT_EQ(j["summary"][1]["path"], "normal");
  const json &second = j["boots"][1]["fast_boot"];
  EXPECT_EQ(second["decision"].get<std::string>().rfind(v.decision, 0), 0u) << second["decision"];
  if (*v.fastPath == '\0')
    EXPECT_TRUE(second["fast_path"].is_null()) << second["fast_path"];
  else
    EXPECT_NE(second["fast_path"].get<std::string>().find(v.fastPath), std::string::npos)
        << second["fast_path"];
  EXPECT_TRUE(second["post_codes"].empty());
  EXPECT_EQ(second["loader"].is_null(), !v.loader);
  // Back on the normal path the accepted record is dropped ("LastBoot" deleted).
  bool deleted = false;
  for (const auto &w : second["records_written"])
    deleted = deleted || (w["variable"] == "LastBoot" && w["kind"] == "deleted");
  EXPECT_EQ(deleted, second["policy"]["last_boot_valid"].get<bool>());
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const Variant &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    SecondBoot, FastBootVariants,
    ::testing::Values(Variant{"KeyPressed",
                              {{"key_at_poll", 2}},
                              "every check passed",
                              "CheckBootFileReady: a key was pressed (interrupt poll 2)",
                              true},
                      Variant{"RecordedFileDeleted",
                              {{"delete_files", {"\\EFI\\BOOT\\BOOTX64.EFI"}}},
                              "every check passed",
                              "the recorded device or file was not found",
                              false},
                      Variant{"S4Resume",
                              {{"boot_mode", 5}},
                              "stopped by CheckBootModeAndBootNext: S4 resume with ResumeCount 0",
                              "",
                              true},
                      Variant{"NvmeMoved",
                              {{"move_pci", {{{"name", "nvme_port"}, {"device", 28}}}}},
                              "every check passed",
                              "the recorded device or file was not found",
                              true},
                      Variant{"LastBootFailed",
                              {{"variables", {kLastBootFailed}}},
                              "every check passed",
                              "RegisterLastBootRecorder",
                              true}),
    [](const ::testing::TestParamInfo<Variant> &info) { return info.param.name; });

// The text form, for a reader: each boot under its heading with its path and reason, the POST
// code and its trace-hub text, then the boots side by side.
TEST_F(FastBootTool, TheTextReportShowsEachBootAndTheSummary) {
  const ToolRun r = tool_test::RunCommand("'" BOOTSIM_BINARY "' '" + std::string(BOOTSIM_SOURCE_DIR) +
                                          "/scenarios/fast_boot.json' --boots 2");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t at = 0;
  for (const char *line :
       {"=== Boot 1 of 2 ===", "Fast boot: normal path", "fast path: ended by RegisterLastBootRecorder",
        "LastBoot created: Boot0001, UEFI, RepeatCount 0  [step 76 BootFromBootOrder]", "=== Boot 2 of 2 ===",
        "Fast boot: fast path", "fast path: StartFastBoot: Boot0001 booted directly", "0x00FB (2 bytes)",
        "\"POSTCODE = <000000FB>\\r\\n\"", "Boots:", "  1: normal path", "  2: fast path"}) {
    const size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << r.out.substr(at, 2000);
    at = found;
  }
}

TEST_F(FastBootTool, BootsOutOfRangeAreBadUsage) {
  for (const char *count : {"0", "101", "x"}) {
    const ToolRun r = tool_test::RunCommand("'" BOOTSIM_BINARY "' --boots " + std::string(count));
    EXPECT_EQ(r.exit_code, 2) << count;
    EXPECT_NE(r.err.find("--boots: Value " + std::string(count) + " not in range 1 to 100"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// The records' cycle over nine boots whose loader never returns (the OS takes over and restarts
// the machine): the paths in order, and the "LastBoot" each boot leaves.
TEST_F(FastBootTool, TheRecordsCycleOverManyBoots) {
  const ToolRun r = tool_test::RunCommand("'" BOOTSIM_BINARY "' '" + std::string(BOOTSIM_SOURCE_DIR) +
                                          "/scenarios/fast_boot_cycle.json' --boots 9 --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json j = json::parse(r.out);
  std::vector<std::string> paths, lastBoot;
  for (const auto &boot : j["boots"]) {
    paths.push_back(boot["fast_boot"]["path"]);
    std::string left = "none";
    for (const auto &w : boot["fast_boot"]["records_written"])
      if (w["variable"] == "LastBoot")
        left = w["kind"] == "deleted" ? "deleted" : w["value"].get<std::string>();
    lastBoot.push_back(left);
    EXPECT_EQ(boot["resets"].size(), 1u);  // the loader's restart ends every boot
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"normal", "fast", "fast", "normal", "fast", "normal", "normal",
                                             "normal", "fast"}));
  const std::string r0 = "Boot0001, UEFI, RepeatCount 0", r1 = "Boot0001, UEFI, RepeatCount 1",
                    r2 = "Boot0001, UEFI, RepeatCount 2";
  EXPECT_EQ(lastBoot, (std::vector<std::string>{r0, r1, r2, r0, r1, "deleted", r0, r1, r2}));
}

// A key only ends the fast boot while the poll lasts: pressed after it, the boot goes fast.
TEST_F(FastBootTool, AKeyAfterTheWaitIsNotSeen) {
  json scenario = Scenario();
  scenario["fast_boot"]["boots"] = json::array({json::object(), {{"key_at_poll", 3}}});
  const json j = BootTwice(scenario);
  EXPECT_EQ(j["summary"][1]["path"], "fast");
}

}  // namespace
