// The built bootsim run the way a user runs it: exit status, messages, the report and its JSON,
// the variable directory written back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;

using tool_test::ToolRun;

class BootsimTool : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("bootsim-tool-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  static std::string Slurp(const fs::path &p) { return tool_test::ReadText(p); }

  // Runs the tool from `cwd` (the work directory unless given) with arguments already quoted.
  ToolRun Run(const std::string &args, const fs::path &cwd = {}) {
    return tool_test::RunCommand("cd '" + (cwd.empty() ? work_ : cwd).string() +
                                 "' && '" BOOTSIM_BINARY "' " + args);
  }

  fs::path Write(const std::string &name, const std::string &text) {
    std::ofstream(work_ / name) << text;
    return work_ / name;
  }

  static std::string Laptop() { return std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json"; }

  fs::path work_;
};

TEST_F(BootsimTool, UsageAndBadArguments) {
  const ToolRun help = Run("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: bootsim [OPTIONS] [SCENARIO.json]"), std::string::npos);
  EXPECT_NE(help.out.find("--real-binaries"), std::string::npos);

  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--frobnicate", "not expected: --frobnicate"},
      {"--vars", "--vars: 1 required DIR missing"},
      {"--vars ''", "--vars: needs a directory"},
      {"a.json b.json", "not expected: b.json"},
      {"missing.json", "cannot read missing.json: No such file or directory"},
      {"'" + Laptop() + "' --vars '" + (fs::temp_directory_path() / "no-such-bootsim-dir").string() + "'",
       "not a directory"},
      {"--real-binaries --drivers d", "--drivers names host modules; real binaries come from --binaries"},
      {"--binaries", "--binaries: 1 required DIR missing"},
      {"--binaries a --binaries b", "--binaries: At Most 1 required but received 2"},
      {"'" + Laptop() + "' --binaries '" + (fs::temp_directory_path() / "no-such-bootsim-dir").string() + "'",
       "variables[6] db: no certificate at"},
  };
  for (const auto &c : cases) {
    const ToolRun r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
}

TEST_F(BootsimTool, MalformedScenarioIsRefusedNamingTheField) {
  const auto path = Write("bad.json", R"({"devices": [{"type": "root_bridge", "name": "PCI0"},
      {"type": "pci", "name": "a", "device": 2, "class": 3, "subclass": 0},
      {"type": "pci", "name": "b", "device": 3, "class": 300, "subclass": 0}]})");
  const ToolRun r = Run("bad.json");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("bad.json: devices[2].class: expected a number 0-255"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());

  // A file name longer than a FilePath node holds (the 16-bit node length would wrap), and one
  // that is not UTF-8.
  std::ifstream stick_in(std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/usb_stick.json");
  nlohmann::json stick = nlohmann::json::parse(stick_in);
  const std::pair<std::string, std::string> bad_names[] = {
      {"\\" + std::string(32766, 'a'), "devices[9].files[0].path: a file path node holds at most 32764"},
      {"\\EFI\\B<C3>t", "not valid JSON: parse error at line 1"},
  };
  for (const auto &[name, why] : bad_names) {
    auto bad_path = stick;
    bad_path["devices"][9]["files"][0]["path"] = name;
    std::string text = bad_path.dump();
    if (const size_t at = text.find("<C3>"); at != std::string::npos) text.replace(at, 4, "\xC3");
    Write("bad_path.json", text);
    const ToolRun refused = Run("bad_path.json");
    EXPECT_EQ(refused.exit_code, 2) << refused.out.substr(0, 200);
    EXPECT_NE(refused.err.find(why), std::string::npos) << refused.err.substr(0, 300);
    EXPECT_TRUE(refused.out.empty());
  }

  Write("typo.json", R"({"devcies": []})");
  const ToolRun typo = Run("typo.json");
  EXPECT_EQ(typo.exit_code, 2);
  EXPECT_NE(typo.err.find("devcies: unknown field"), std::string::npos) << typo.err;
}

// A file name outside ASCII reaches the firmware decoded from the scenario's UTF-8 (one UTF-16
// unit per character, not one per byte): the report shows the name as written, and the image
// loads from it.
TEST_F(BootsimTool, FileNamesReachTheFirmwareAsWritten) {
  std::ifstream in(std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/usb_stick.json");
  nlohmann::json stick = nlohmann::json::parse(in);
  stick["devices"][9]["files"][0]["path"] = "\\EFI\\B\u00f6\u00f6t\\\u65e5.EFI";
  Write("stick.json", stick.dump());
  const ToolRun r = Run("stick.json --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  const std::string file = j["platform"]["media"][0]["files"][0];
  EXPECT_TRUE(file.ends_with("/\\EFI\\B\u00f6\u00f6t\\\u65e5.EFI")) << file;
  ASSERT_FALSE(j["dispatch_loads"].empty());
  EXPECT_EQ(j["dispatch_loads"][0]["path"], file);
}

// Two runs of one scenario print the same bytes, text and JSON: nothing in a report depends on
// where this process's memory lies (the DXE volume is at its fixed place).
TEST_F(BootsimTool, TwoRunsGiveTheSameReport) {
  for (const char *scenario : {"laptop", "usb_stick", "secure_boot", "bios_guard_update"})
    for (const char *format : {"", " --json"}) {
      const std::string args =
          "'" + std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/" + scenario + ".json'" + format;
      const ToolRun first = Run(args), second = Run(args);
      ASSERT_EQ(first.exit_code, 0) << args << "\n" << first.err;
      EXPECT_EQ(second.out, first.out) << args;
      EXPECT_NE(first.out.find("MemoryMapped(0xB,0xF0000,0xFFFFF)"), std::string::npos) << args;
    }
}

// A variant of the laptop scenario, written into the work directory.
nlohmann::json LaptopJson() {
  std::ifstream in(std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json");
  return nlohmann::json::parse(in);
}

const char *const kGlobalSuffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

TEST_F(BootsimTool, BootsTheLaptopAndReportsIt) {
  const ToolRun r = Run("");  // the default scenario, found from the source tree
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char *expected :
       {"Boot report: laptop", "vendor    \"Orvane Firmworks Co\"", "revision  0x0005001B",
        "Boot phase: 76 progress calls", "76 of 76 steps implemented", "   1   SyncSetupItemVariable",
        "  17   ArmMemoryTypeUpdate", "  72   FinishCapsuleProcessing", "   6   EmptyStep",
        "  76   BootFromBootOrder                 progress call 76",
        // The deferred removable-media driver first, then the options and the late driver;
        // what step 76 loaded: the short-form path first, then the partition it found, whose
        // loader started; when it returned, the options made for the laptop's other devices.
        "Images the boot phase loaded: 18\n  load Success, start Success  [step 14 LoadDeferredImages]\n",
        "  load Success, start Success  [step 35 ProcessDriverOrder]\n",
        "  load Success, start Success  [step 39 ProcessSysPrepOrder]\n",
        "  load Success, start Success  [step 43 DispatchPendingDrivers]\n",
        "  load Not Found  [step 76 BootFromBootOrder]\n",
        // The hand-off signals come from the boot manager's own steps.
        "  variables ready: given in step 5 SignalVariablesReady\n  end of DXE: given in step 13 SignalEndOfDxe\n"
        "  DXE SMM ready to lock: given in step 13 SignalEndOfDxe\n",
        "  load Success, start Success  [step 76 BootFromBootOrder]\n      from "
        "PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/HD(1,GPT,",
        // Windows' partition is nowhere: its option found no device at step 53 and goes at step
        // 61; step 69 rewrites the other with the bytes stored, and writes the six new options
        // and BootOrder.
        "  61   RemoveUnmatchedOptions            progress call 61  writes 1 changed, 0 unchanged\n",
        "  deleted  Boot0000 {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [step 61 RemoveUnmatchedOptions]",
        "  69   SaveBootOptions                   progress call 69  writes 7 changed, 1 unchanged\n",
        "created  Timeout {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [BDS entry]",
        "now    0x00000007 NV|BS|RT, 2 bytes, value 1", "EFI_BDS_ARCH_PROTOCOL on handle",
        "Boot options before the boot: BootOrder Boot0001 Boot0000, 2 options",
        "  Boot0000 \"Windows Boot Manager\" 0x00000001 ACTIVE\n      path  HD(1,GPT,",
        // Step 76 found the ESP of the NVMe disk by its partition and started the loader on it,
        // which recorded the option's load options.
        "nvme_disk     PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)  fixed "
        "media",
        "created  BootCurrent {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [step 76 BootFromBootOrder]\n"
        "      now    0x00000006 BS|RT, 2 bytes, value Boot0001",
        "created  LoadOptionsSeen {3F0C7A52-8E41-4B6D-A19C-5D270E83B416}  [step 76 BootFromBootOrder]\n"
        "      now    0x00000006 BS|RT, 6 bytes, data 6C6170746F70",
        "Boot options after the boot: BootOrder Boot0001 Boot0002 Boot0003 Boot0004 Boot0005 Boot0006 "
        "Boot0007, 7 options\n  Boot0001 \"UEFI OS\"",
        "Simulator misuse reports: none"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << "missing: " << expected << "\n" << r.out;
}

// A disk image made by the usual tools: a GPT disk whose FAT32 EFI system partition holds the
// signed loader as its removable-media file. An option naming the partition by its GUID boots it through
// the partition search; the image's own partition GUID and size reach the firmware.
TEST_F(BootsimTool, BootsFromARealDiskImage) {
  const fs::path image = work_ / "disk.img";
  const std::string loader = std::string(BOOTSIM_BINARY_DIR) + "/test_apps/LoadOptionsApp.signed.efi";
  ASSERT_TRUE(fs::exists(loader)) << "run make build-efi";
  const std::string q = "'" + image.string() + "'";
  const ToolRun made = tool_test::RunCommand(
      "truncate -s 64M " + q +
      " && sgdisk -n 1:2048:+40M -t 1:EF00 -u 1:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9 " + q +
      " >/dev/null && mkfs.vfat -F 32 --offset 2048 " + q + " 40960 >/dev/null && mmd -i " + q +
      "@@1048576 ::/EFI ::/EFI/BOOT && mcopy -i " + q + "@@1048576 '" + loader + "' ::/EFI/BOOT/BOOTX64.EFI");
  ASSERT_EQ(made.exit_code, 0) << made.err << made.out;

  std::ifstream in(Laptop());
  nlohmann::json scenario = nlohmann::json::parse(in);
  for (auto &device : scenario["devices"])
    if (device["name"] == "nvme_disk") {
      device.erase("esp_directory");
      device.erase("partition_guid");
      device["image_file"] = "disk.img";  // relative to the scenario file
    }
  // Boot0001 names the partition sgdisk made, by its GUID, and the loader on it.
  for (auto &v : scenario["variables"])
    if (v["name"] == "Boot0001")
      v["hex"] =
          "010000005E004400690073006B00200069006D00610067006500000004012A000100000000080000000000000040010000"
          "0000003D2C1B0A5F4E61408293A4B5C6D7E8F90202040430005C004500460049005C0042004F004F0054005C0042004F00"
          "4F0054005800360034002E0045004600490000007FFF0400696D616765";
  Write("disk.json", scenario.dump());
  const ToolRun r = Run("disk.json --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["misuse"].empty()) << j["misuse"].dump();
  std::vector<std::string> loaded;
  for (const auto &a : j["authentications"])
    if (a["request"] == "load" && a["phase"]["text"] == "step 76 BootFromBootOrder")
      loaded.push_back(a["path"]);
  ASSERT_FALSE(loaded.empty()) << "step 76 loaded nothing";
  EXPECT_NE(loaded.front().find(
                "HD(1,GPT,0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9,0x800,0x14000)/\\EFI\\BOOT\\BOOTX64.EFI"),
            std::string::npos)
      << loaded.front();

  bool sawOptions = false;
  for (const auto &v : j["variables"])
    if (v["name"] == "LoadOptionsSeen") sawOptions = v["after"]["data"] == "696D616765";  // "image"
  EXPECT_TRUE(sawOptions) << j["variables"].dump();

  // A scenario naming an image that is not there is bad input, named with its file.
  fs::remove(image);
  const ToolRun missing = Run("disk.json");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("disk.img"), std::string::npos) << missing.err;
}

// A user's own disks join the scenario's machine on its SATA controller: an image made by the
// usual tools and a directory served as an ESP, named relative to where the tool runs; the
// boot manager connects them and finds the partitions. A machine without a SATA controller
// cannot take them.
TEST_F(BootsimTool, DisksFromTheCommandLineJoinTheMachine) {
  const std::string q = "'" + (work_ / "own.img").string() + "'";
  const ToolRun made = tool_test::RunCommand(
      "truncate -s 64M " + q + " && sgdisk -n 1:2048:+40M -t 1:EF00 -u 1:0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9 " +
      q + " >/dev/null && mkfs.vfat -F 32 --offset 2048 " + q + " 40960 >/dev/null");
  ASSERT_EQ(made.exit_code, 0) << made.err << made.out;
  fs::create_directories(work_ / "esp" / "EFI" / "BOOT");
  Write("esp/EFI/BOOT/readme.txt", "an ESP of the user's own");

  const ToolRun r = Run("'" + Laptop() + "' --disk own.img --esp esp --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  std::map<std::string, std::string> media;
  for (const auto &m : j["platform"]["media"]) media[m["name"]] = m["path"];
  EXPECT_EQ(media["disk1"], "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)") << j["platform"]["media"].dump();
  EXPECT_EQ(media["esp"], "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0xFFFF,0x0)") << j["platform"]["media"].dump();
  bool partitionConnected = false, espConnected = false;
  for (const auto &a : j["authentications"]) {
    if (a["request"] != "connect" || !a["path"].is_string()) continue;
    const std::string path = a["path"];
    partitionConnected = partitionConnected ||
                         path == "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/"
                                 "HD(1,GPT,0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9,0x800,0x14000)";
    espConnected = espConnected || path.rfind("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0xFFFF,0x0)/HD(1,GPT,", 0) == 0;
  }
  EXPECT_TRUE(partitionConnected);
  EXPECT_TRUE(espConnected);

  const ToolRun noSata =
      Run("'" + std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/bios_guard_update.json' --disk own.img");
  EXPECT_EQ(noSata.exit_code, 2);
  EXPECT_NE(noSata.err.find("no SATA controller"), std::string::npos) << noSata.err;
  const ToolRun missing = Run("'" + Laptop() + "' --disk absent.img");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("absent.img"), std::string::npos) << missing.err;
}

TEST_F(BootsimTool, JsonReportOfTheLaptop) {
  const ToolRun r = Run("'" + Laptop() + "' --json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["firmware"]["vendor"], "Orvane Firmworks Co");
  EXPECT_EQ(j["firmware"]["revision"], 0x0005001B);
  EXPECT_EQ(j["bds_entry_called"], true);
  EXPECT_EQ(j["progress_calls"], 76);
  ASSERT_EQ(j["steps"].size(), 76u);
  for (int i = 0; i < 76; ++i) {
    EXPECT_EQ(j["steps"][i]["index"], i + 1);
    EXPECT_EQ(j["steps"][i]["progress_call"], i + 1);  // call N precedes step N
  }
  EXPECT_EQ(j["steps"][5]["name"], "EmptyStep");
  EXPECT_EQ(j["steps"][5]["implemented"], true);
  EXPECT_EQ(j["steps"][44]["name"], "FixUpOsLoaderOptions");
  EXPECT_EQ(j["steps"][44]["implemented"], true);
  EXPECT_EQ(j["steps"][9]["name"], "EmptyStep");
  EXPECT_EQ(j["steps"][74]["name"], "EnterBootFlow");
  const auto timeout = std::find_if(j["variables"].begin(), j["variables"].end(),
                                    [](const auto &v) { return v["name"] == "Timeout"; });
  ASSERT_NE(timeout, j["variables"].end());
  EXPECT_EQ((*timeout)["change"], "created");
  EXPECT_EQ((*timeout)["after"]["attributes"], 7);
  EXPECT_EQ((*timeout)["after"]["size"], 2);
  EXPECT_EQ((*timeout)["after"]["data"], "0100");
  EXPECT_EQ((*timeout)["after"]["value"], "1");
  const auto &before = j["boot_options"]["before"];
  EXPECT_EQ(before["boot_order"], nlohmann::json::array({1, 0}));
  ASSERT_EQ(before["options"].size(), 2u);
  EXPECT_EQ(before["options"][0]["name"], "Boot0000");
  EXPECT_EQ(before["options"][0]["description"], "Windows Boot Manager");
  EXPECT_EQ(before["options"][0]["firmware"], nullptr);
  EXPECT_EQ(before["options"][1]["name"], "Boot0001");
  EXPECT_EQ(before["options"][1]["description"], "UEFI OS");
  const auto &after = j["boot_options"]["after"];
  EXPECT_EQ(after["boot_order"], nlohmann::json::array({1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(after["options"].size(), 7u);
  EXPECT_EQ(after["options"][0], before["options"][1]);
  std::vector<std::string> by_boot_manager;
  for (const auto &p : j["protocols"])
    if (p["event"] == "install" && p["phase"]["kind"] == "driver_entry" && !p["name"].is_null() &&
        p["by"].get<std::string>().find("BootManagerDxe") == 0)
      by_boot_manager.push_back(p["name"]);
  EXPECT_EQ(by_boot_manager, (std::vector<std::string>{"EFI_BDS_ARCH_PROTOCOL", "ImageLoadPolicyProtocol",
                                                       "LegacyResetRequestProtocol"}));
  EXPECT_TRUE(j["misuse"].empty()) << j["misuse"].dump();
  // The machine as the scenario built it, NVMe behind its root port.
  EXPECT_EQ(j["platform"]["boot_mode"], 0);
  EXPECT_EQ(j["platform"]["protocols"], nlohmann::json::array({"StepProgressProtocol"}));
  const auto nvme = std::find_if(j["platform"]["devices"].begin(), j["platform"]["devices"].end(),
                                 [](const auto &d) { return d["name"] == "nvme"; });
  ASSERT_NE(nvme, j["platform"]["devices"].end());
  EXPECT_EQ((*nvme)["path"], "PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)");
  EXPECT_EQ((*nvme)["class"], 1);
  EXPECT_EQ((*nvme)["subclass"], 8);
}

TEST_F(BootsimTool, ScenarioVariantsChangeTheBoot) {
  // Without the step-progress protocol the steps still run, but no progress call is seen.
  auto no_progress = LaptopJson();
  no_progress["protocols"]["step_progress"] = false;
  Write("no_progress.json", no_progress.dump());
  const ToolRun a = Run("no_progress.json --json");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto ja = nlohmann::json::parse(a.out);
  EXPECT_EQ(ja["progress_calls"], 0);
  EXPECT_TRUE(ja["steps"][0]["progress_call"].is_null());
  EXPECT_EQ(ja["firmware"]["vendor"], "Orvane Firmworks Co");

  // An existing Timeout, of any value and size, is left alone.
  auto with_timeout = LaptopJson();
  with_timeout["variables"].push_back({{"name", "Timeout"}, {"guid", "global"}, {"u32", 9}});
  Write("with_timeout.json", with_timeout.dump());
  const ToolRun b = Run("with_timeout.json --json");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const auto parsed1 = nlohmann::json::parse(b.out);
  for (const auto &v : parsed1["variables"]) EXPECT_NE(v["name"], "Timeout") << v.dump();

  // The boot-performance stamp protocol arriving just before step 75 is seen at that step.
  auto stamp = LaptopJson();
  stamp["protocols"]["boot_perf_stamp"] = nlohmann::json::object({{"install_before_step", 75}});
  Write("stamp.json", stamp.dump());
  const ToolRun s = Run("stamp.json --json");
  ASSERT_EQ(s.exit_code, 0) << s.err;
  bool seen = false;
  const auto parsed2 = nlohmann::json::parse(s.out);
  for (const auto &p : parsed2["protocols"])
    if (p["name"] == "BootPerfStampProtocol") {
      seen = true;
      EXPECT_EQ(p["phase"]["step"], 75);
    }
  EXPECT_TRUE(seen);

  // A driver module that does not load refuses the boot (exit 1) and the report says why. The
  // laptop here dispatches the boot manager alone, so it is the only module looked for.
  auto boot_manager_only = LaptopJson();
  boot_manager_only["drivers"] = {"BootManagerDxe"};
  const fs::path one_driver = Write("one_driver.json", boot_manager_only.dump());
  std::ofstream(work_ / "BootManagerDxe.so") << "not a module";
  const ToolRun refused = Run("'" + one_driver.string() + "' --drivers '" + work_.string() + "'");
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_NE(refused.out.find("BootManagerDxe  load Load Error"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("Boot phase: not run"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("a driver did not load or start; the BDS phase was not entered"),
            std::string::npos)
      << refused.out;
  fs::remove(work_ / "BootManagerDxe.so");

  // A driver the build does not have is bad input, not a failed boot.
  const ToolRun c = Run("'" + one_driver.string() + "' --drivers '" + work_.string() + "'");
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_NE(c.err.find("drivers[0] BootManagerDxe: no host module at"), std::string::npos) << c.err;
  EXPECT_TRUE(c.out.empty());
}

// A variable write the store turns down is in the report with its status and phase: with the
// non-volatile store filled by scenario variables, the boot manager's Timeout write fails.
TEST_F(BootsimTool, RefusedVariableWritesAreReported) {
  auto full = LaptopJson();
  for (int i = 0; i < 5; ++i)
    full["variables"].push_back({{"name", "Filler" + std::to_string(i)},
                                 {"guid", "7d4a1f3e-2b6c-4e8a-9f01-23456789abcd"},
                                 {"hex", std::string(2 * 30000, 'A')}});
  Write("full.json", full.dump());
  const ToolRun j = Run("full.json --json");
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const auto report = nlohmann::json::parse(j.out);
  for (const auto &v : report["variables"]) EXPECT_NE(v["name"], "Timeout") << v.dump();
  // The first write the full store turns down is the boot manager's Timeout; later ones follow.
  ASSERT_GE(report["refused_variable_writes"].size(), 1u) << report["refused_variable_writes"].dump();
  const auto &refused = report["refused_variable_writes"][0];
  EXPECT_EQ(refused["name"], "Timeout");
  EXPECT_EQ(refused["guid"], "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}");
  EXPECT_EQ(refused["attributes"], 7);
  EXPECT_EQ(refused["size"], 2);
  EXPECT_EQ(refused["status"]["text"], "Out of Resources");
  EXPECT_EQ(refused["phase"]["kind"], "bds_entry");
  // Deleting a variable that is not there is answered Not Found by definition: not listed.
  for (const auto &w : report["refused_variable_writes"])
    EXPECT_NE(w["status"]["text"], "Not Found") << w.dump();

  const ToolRun t = Run("full.json");
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_NE(
      t.out.find("Variable writes refused: " + std::to_string(report["refused_variable_writes"].size()) +
                 "\n  Timeout {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  0x00000007 "
                 "NV|BS|RT, 2 bytes: Out of Resources  [BDS entry]\n"),
      std::string::npos)
      << t.out;
  EXPECT_NE(Run("'" + Laptop() + "'").out.find("Variable writes refused: none\n"), std::string::npos);
}

// What the image security driver was asked, seen from the simulated core: the boot manager's
// load from the trusted DXE volume passes Security2 and then the volume-state check; on the USB
// stick scenario the images loaded from disks before end of DXE are refused and queued, step 14
// loads them again after end of DXE, Secure Boot refuses the unsigned images then, and the
// deferred image load protocol has nothing left to offer when the boot is over.
// The image requests among the authentications; the connect requests the connection steps make
// are left out.
nlohmann::json LoadRequests(const nlohmann::json &authentications) {
  nlohmann::json loads = nlohmann::json::array();
  for (const auto &a : authentications)
    if (a["request"] != "connect") loads.push_back(a);
  return loads;
}

TEST_F(BootsimTool, AuthenticationsAndDeferredImages) {
  struct Expected {
    std::string request, origin, path_end;
    uint64_t status;
    std::string phase = "driver entry";
  };
  const uint64_t kAccessDenied = 0x800000000000000FULL;
  const std::string kBootManagerFile = "/FvFile(3B1D8E52-6A0F-4C7D-9E21-5F0A7C44B190)";
  const std::string kUsbLoader =
      "/USB(0x2,0x0)/HD(1,GPT,00000001-0000-0000-0000-000000000001,0x800,0x100000)/"
      "\\EFI\\BOOT\\BOOTX64.EFI";
  const std::string kSataTool =
      "/Sata(0x0,0xFFFF,0x0)/HD(2,GPT,00000002-0000-0000-0000-000000000002,0x800,"
      "0x100000)/\\EFI\\Tools\\Diag.efi";
  const std::string kLateDriverFile = "/FvFile(7D3E5A10-2B4C-4F61-9E8A-1C5D3B704296)";
  struct Case {
    std::string scenario;
    std::vector<Expected> authentications;
    std::vector<std::pair<std::string, std::string>> deferred;  // path end, origin
    std::string last_connect = "step 33 ConnectAllHandles";
  };
  const Case cases[] = {
      // The removable-media driver is deferred while the drivers are dispatched and allowed at
      // step 14; the driver and SysPrep options and the late driver are asked about when their
      // steps load them.
      {"laptop.json",
       {{"load", "trusted firmware volume", kBootManagerFile, 0},
        {"fv_state", "trusted firmware volume", kBootManagerFile, 0},
        {"load", "removable media", "/USB(0x4,0x0)/\\EFI\\Drivers\\RemovableDxe.efi", kAccessDenied},
        {"load", "removable media", "/USB(0x4,0x0)/\\EFI\\Drivers\\RemovableDxe.efi", 0,
         "step 14 LoadDeferredImages"},
        {"load", "removable media", "/USB(0x4,0x0)/\\EFI\\Drivers\\Storage.efi", 0, "step 35 ProcessDriverOrder"},
        {"load", "removable media", "/USB(0x4,0x0)/\\EFI\\Tools\\Prepare.efi", 0, "step 39 ProcessSysPrepOrder"},
        {"load", "trusted firmware volume", kLateDriverFile, 0, "step 43 DispatchPendingDrivers"},
        {"fv_state", "trusted firmware volume", kLateDriverFile, 0, "step 43 DispatchPendingDrivers"},
        {"load", "fixed media",
         "/HD(1,GPT,6A2B0C5D-1E3F-4A7B-8C9D-0E1F2A3B4C5D,0x800,0x20000)/\\EFI\\BOOT\\BOOTX64.EFI", 0,
         "step 76 BootFromBootOrder"}},
       {},
       // Driver0001 asks for a reconnect: every handle again after the whole list.
       "step 35 ProcessDriverOrder"},
      {"usb_stick.json",
       {{"load", "trusted firmware volume", kBootManagerFile, 0},
        {"fv_state", "trusted firmware volume", kBootManagerFile, 0},
        {"load", "removable media", kUsbLoader, kAccessDenied},
        {"load", "fixed media", kSataTool, kAccessDenied},
        {"load", "removable media", kUsbLoader, kAccessDenied, "step 14 LoadDeferredImages"},
        {"load", "fixed media", kSataTool, kAccessDenied, "step 14 LoadDeferredImages"}},
       {}},
  };
  auto ends_with = [](const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  for (const auto &c : cases) {
    const ToolRun r = Run("'" + std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/" + c.scenario + "' --json");
    ASSERT_EQ(r.exit_code, 0) << c.scenario << ": " << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["security_present"], true) << c.scenario;
    const nlohmann::json loads = LoadRequests(j["authentications"]);
    ASSERT_EQ(loads.size(), c.authentications.size()) << c.scenario << loads.dump(2);
    for (size_t i = 0; i < c.authentications.size(); ++i) {
      const auto &a = loads[i];
      const auto &e = c.authentications[i];
      EXPECT_EQ(a["request"], e.request) << c.scenario << " " << i;
      EXPECT_EQ(a["origin"], e.origin) << c.scenario << " " << i;
      EXPECT_TRUE(ends_with(a["path"].get<std::string>(), e.path_end)) << c.scenario << " " << a["path"];
      EXPECT_EQ(a["status"]["value"], e.status) << c.scenario << " " << i;
      EXPECT_EQ(a["by"], "") << "the core asks, not a driver";
      EXPECT_EQ(a["phase"]["text"], e.phase) << c.scenario << " " << i;
    }
    // The connection steps ask too: the root bridges first (step 8), every handle last.
    std::vector<std::string> connectPhases;
    for (const auto &a : j["authentications"])
      if (a["request"] == "connect") connectPhases.push_back(a["phase"]["text"]);
    ASSERT_FALSE(connectPhases.empty()) << c.scenario;
    EXPECT_EQ(connectPhases.front(), "step 8 ConnectRootBridgesEarly") << c.scenario;
    EXPECT_EQ(connectPhases.back(), c.last_connect) << c.scenario;
    ASSERT_TRUE(j["deferred_images"].is_array()) << c.scenario;
    ASSERT_EQ(j["deferred_images"].size(), c.deferred.size()) << c.scenario;
    for (size_t i = 0; i < c.deferred.size(); ++i) {
      EXPECT_TRUE(ends_with(j["deferred_images"][i]["path"].get<std::string>(), c.deferred[i].first));
      EXPECT_EQ(j["deferred_images"][i]["origin"], c.deferred[i].second);
      EXPECT_EQ(j["deferred_images"][i]["boot_option"], false);
    }
  }
}

// Secure Boot on the secure_boot scenario and variants of it: the two loaders loaded after the
// BDS entry (the signed one from the SATA disk, the unsigned one from the USB stick) get the
// verifier's verdicts from db and dbx; each refusal leaves an entry in the image execution
// information table; an allowed loader is measured after its disk's partition table.
TEST_F(BootsimTool, SecureBootVerdictsOnLoadersAfterTheBdsEntry) {
  const uint64_t kAccessDenied = 0x800000000000000FULL;
  const std::string kSsd = "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)";
  const std::string kSigned = kSsd +
                              "/HD(2,GPT,00000001-0000-0000-0000-000000000002,0x800,0x100000)/"
                              "\\EFI\\BOOT\\BOOTX64.EFI";
  const std::string kUnsigned =
      "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/HD(1,GPT,00000002-0000-0000-0000-000000000001,0x800,0x100000)/"
      "\\EFI\\BOOT\\BOOTX64.EFI";
  std::ifstream in(std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/secure_boot.json");
  const nlohmann::json shipped = nlohmann::json::parse(in);
  auto variable = [](nlohmann::json &scenario, const std::string &name) -> nlohmann::json & {
    for (auto &v : scenario["variables"])
      if (v["name"] == name) return v;
    throw std::runtime_error("no variable " + name);
  };
  struct Case {
    std::string name;
    std::function<void(nlohmann::json &)> change;
    uint64_t signed_status, unsigned_status;
    std::vector<std::string> refused;  // execution table entries, by path
  };
  const Case cases[] = {
      {"as shipped", [](nlohmann::json &) {}, 0, kAccessDenied, {kUnsigned}},
      {"db without the test key",
       [&](nlohmann::json &j) {
         variable(j, "db")["signature_list"] = {{"sha256", std::string(64, '7')}};
       },
       kAccessDenied,
       kAccessDenied,
       {kSigned, kUnsigned}},
      {"db from a user's certificate file, named by its absolute path",
       [&](nlohmann::json &j) {
         const fs::path own = work_ / "user-db.der";
         fs::copy_file(fs::path(BOOTSIM_BINARY_DIR) / "test_apps/keys/db.cer", own,
                       fs::copy_options::overwrite_existing);
         variable(j, "db")["signature_list"]["x509"] = own.string();
       },
       0,
       kAccessDenied,
       {kUnsigned}},
      {"db from a user's certificate file beside the scenario, named ./",
       [&](nlohmann::json &j) {
         fs::copy_file(fs::path(BOOTSIM_BINARY_DIR) / "test_apps/keys/db.cer", work_ / "beside-db.der",
                       fs::copy_options::overwrite_existing);
         variable(j, "db")["signature_list"]["x509"] = "./beside-db.der";
       },
       0,
       kAccessDenied,
       {kUnsigned}},
      {"db naming the build's test key as @binaries/",
       [&](nlohmann::json &j) { variable(j, "db")["signature_list"]["x509"] = "@binaries/test_apps/keys/db.cer"; },
       0,
       kAccessDenied,
       {kUnsigned}},
      {"the test key in dbx as well",
       [&](nlohmann::json &j) {
         variable(j, "dbx")["signature_list"] = {{"x509", "test_apps/keys/db.cer"}};
       },
       kAccessDenied,
       kAccessDenied,
       {kSigned, kUnsigned}},
      {"Secure Boot off", [&](nlohmann::json &j) { variable(j, "SecureBoot")["u8"] = 0; }, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = shipped;
    c.change(scenario);
    Write("secure_boot.json", scenario.dump());
    const ToolRun r = Run("secure_boot.json --json");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j["platform"]["signature_service"]);
    EXPECT_TRUE(j["misuse"].empty()) << j["misuse"].dump();
    // The drivers' own two, then one load request per loader, in the scenario's order.
    const nlohmann::json loads = LoadRequests(j["authentications"]);
    ASSERT_EQ(loads.size(), 4u) << loads.dump(2);
    const auto &a = loads[2], &b = loads[3];
    EXPECT_EQ(a["path"], kSigned);
    EXPECT_EQ(a["origin"], "fixed media");
    EXPECT_EQ(a["phase"]["kind"], "after_bds");
    EXPECT_EQ(a["boot_policy"], true) << "loaded as a boot option";
    EXPECT_EQ(a["status"]["value"], c.signed_status);
    EXPECT_EQ(b["path"], kUnsigned);
    EXPECT_EQ(b["origin"], "removable media");
    EXPECT_EQ(b["status"]["value"], c.unsigned_status);
    ASSERT_EQ(j["after_bds_loads"].size(), 2u);
    EXPECT_EQ(j["after_bds_loads"][0]["load_status"]["value"], c.signed_status);
    EXPECT_EQ(j["after_bds_loads"][0]["start_status"].is_null(), c.signed_status != 0);
    EXPECT_TRUE(j["deferred_images"].empty()) << "after end of DXE nothing is deferred";
    // The boot manager's steps gave variables ready and end of DXE; the platform gives neither
    // a second time before the loads.
    EXPECT_TRUE(j["notes"].empty()) << j["notes"].dump();

    std::vector<std::string> refused;
    if (j["image_execution_info"].is_array())
      for (const auto &e : j["image_execution_info"]) {
        refused.push_back(e["path"]);
        EXPECT_TRUE(e["signature_list"].is_object()) << e.dump();
        EXPECT_FALSE(e.contains("problem")) << e.dump();
      }
    else
      EXPECT_TRUE(j["image_execution_info"].is_null());
    EXPECT_EQ(refused, c.refused);

    // Each allowed loader is measured; the signed one's disk partition table first.
    std::vector<std::pair<std::string, std::string>> measured;
    for (const auto &m : j["measurements"]) measured.emplace_back(m["kind"], m["path"]);
    std::vector<std::pair<std::string, std::string>> expected;
    if (c.signed_status == 0) expected = {{"gpt_disk", kSsd}, {"pe_image", kSigned}};
    if (c.unsigned_status == 0) {
      expected.emplace_back("gpt_disk", "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)");
      expected.emplace_back("pe_image", kUnsigned);
    }
    EXPECT_EQ(measured, expected);
  }

  // A certificate the build does not have is bad input: nothing boots.
  nlohmann::json missing = shipped;
  variable(missing, "db")["signature_list"] = {{"x509", "test_apps/keys/none.cer"}};
  Write("missing.json", missing.dump());
  const ToolRun r = Run("missing.json");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("variables[6] db: no certificate at "), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// Without the image security driver nothing answers the core's questions, and the report says
// so rather than showing an empty list.
TEST_F(BootsimTool, BootManagerAloneHasNoSecurityService) {
  auto one = LaptopJson();
  one["drivers"] = {"BootManagerDxe"};
  Write("alone.json", one.dump());
  const ToolRun r = Run("alone.json");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Image authentications: none (no Security2 protocol was installed)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Deferred images at the end: no deferred image load protocol"), std::string::npos);
}

// The BIOS Guard scenario: the image handed to the hooked SetImage before step 72, each run in
// the flash order, the flash written out; then the same machine with BIOS Guard refusing the
// second package, and with a reset after the first.
TEST_F(BootsimTool, BiosGuardUpdateAndTheFlashItLeaves) {
  const std::string scenario = std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/bios_guard_update.json";
  const ToolRun r = Run("'" + scenario + "' --json --flash-out flash.bin");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json bg = nlohmann::json::parse(r.out)["bios_guard"];
  EXPECT_EQ(bg["hooked"], true);
  EXPECT_EQ(bg["set_image_status"], "Success");
  EXPECT_TRUE(bg["abort_reason"].is_null());
  EXPECT_EQ(bg["validation_status"], "Success");
  EXPECT_EQ(bg["progress"], nlohmann::json::parse("[1, 21, 41]"));
  ASSERT_EQ(bg["runs"].size(), 3u);
  EXPECT_EQ(bg["runs"][0]["region"], "ME");
  EXPECT_EQ(bg["runs"][1]["region"], "BIOS");
  EXPECT_EQ(bg["runs"][2]["package"], 1);
  EXPECT_EQ(bg["runs"][2]["writes"].size(), 2u);
  const std::string flash = Slurp(work_ / "flash.bin");
  ASSERT_EQ(flash.size(), 0x40000u);
  std::string expected(0x40000, '\xFF');
  expected.replace(0x2000, 0x400, 0x400, '\x3E');
  expected.replace(0x10000, 0x1000, 0x1000, '\xB1');
  expected.replace(0x11000, 0x800, 0x800, '\xB2');
  expected.replace(0x12000, 0x100, 0x100, '\xB3');
  EXPECT_TRUE(flash == expected) << "the simulated SPI flash after the update";

  nlohmann::json variant = nlohmann::json::parse(Slurp(scenario));
  variant["bios_guard"]["failures"] = {{"refuse_run", 1}};
  Write("refused.json", variant.dump());
  const ToolRun refused = Run("refused.json --json");
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  const nlohmann::json rb = nlohmann::json::parse(refused.out)["bios_guard"];
  EXPECT_EQ(rb["set_image_status"], "Access Denied");
  EXPECT_EQ(rb["abort_reason"], "Bios Guard BIOS Fmp update fail!");
  ASSERT_EQ(rb["runs"].size(), 2u);  // BIOS stopped at its refused first package
  EXPECT_EQ(rb["runs"][1]["status"], "refused: the certificate does not match the package");

  variant["bios_guard"]["failures"] = {{"reset_after_run", 0}};
  Write("reset.json", variant.dump());
  const ToolRun reset = Run("reset.json");
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_NE(reset.out.find("SetImage (platform reset)"), std::string::npos) << reset.out;
  EXPECT_NE(reset.out.find("the boot ended with a platform reset"), std::string::npos);

  const ToolRun no_flash = Run("'" + Laptop() + "' --flash-out flash.bin");
  EXPECT_EQ(no_flash.exit_code, 2);
  EXPECT_NE(no_flash.err.find("no bios_guard update"), std::string::npos) << no_flash.err;

  // The flash is written as the toolkit's other outputs are: never over what a rename would
  // replace wrongly, and refused before the boot runs.
  fs::create_directory(work_ / "flash_dir");
  const ToolRun to_directory = Run("'" + scenario + "' --flash-out flash_dir");
  EXPECT_EQ(to_directory.exit_code, 2);
  EXPECT_NE(to_directory.err.find("--flash-out: cannot write flash_dir: not a regular file"), std::string::npos)
      << to_directory.err;
  EXPECT_TRUE(to_directory.out.empty());
}

// A laptop's boot options as efibootmgr's library wrote them (scenarios/vars): the report takes
// each apart, the firmware group into its members. The laptop has none of their devices (no
// debian disk, its network card and USB stick elsewhere, no legacy BIOS), so each option goes at
// the step that finds it without a device. What is left is Timeout, the firmware's option for the
// laptop's own removable-media loader, which none of them booted, and the options of the laptop's
// own stick and network boot children.
TEST_F(BootsimTool, BootOptionsEfibootmgrWroteAreTakenApartAndGoWithoutTheirDevices) {
  const fs::path fixture = fs::path(BOOTSIM_SOURCE_DIR) / "scenarios/vars/efibootmgr_laptop";
  const fs::path vars = work_ / "vars";
  fs::copy(fixture, vars);
  const ToolRun r = Run("'" + Laptop() + "' --vars vars --vars-out vars");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char *expected : {
           "Boot options before the boot: BootOrder Boot0000 Boot0001 Boot0002 Boot0003, 4 options",
           "  Boot0000 \"debian\" 0x00000001 ACTIVE\n      path  HD(1,GPT,",
           "  Boot0001 \"UEFI: PXE IPv4 Intel(R) Ethernet Connection\" 0x00000001 ACTIVE, firmware option\n"
           "      path  PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(02005E102030,0x1)",
           "  Boot0003 \"Hard Drive\" 0x00000001 ACTIVE, firmware group\n      path  BBS(HD,,0x0)\n"
           "      member 1 \"SATA0: ST1000LM035\" 0x00000001 ACTIVE, firmware option\n"
           "          path  BBS(HD,SATA0: ST1000LM035,0x0)\n      member 2 \"SATA1: WDC WD5000\"",
           "  deleted  Boot0000 {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [step 61 RemoveUnmatchedOptions]",
           "  deleted  Boot0001 {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [step 61 RemoveUnmatchedOptions]",
           "  deleted  Boot0002 {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [step 61 RemoveUnmatchedOptions]",
           // The group's members went at step 61; the header left alone goes at step 66.
           "  deleted  Boot0003 {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [step 66 NormalizeOptionGroups]",
           "  created  Boot0004 {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [step 69 SaveBootOptions]",
           "Boot options after the boot: BootOrder Boot0004 Boot0005 Boot0006 Boot0007 Boot0008 Boot0009 "
           "Boot000A, 7 options\n"
           "  Boot0004 \"UEFI OS\" 0x00000001 ACTIVE, firmware option\n"
           "      path  "
           "HD(1,GPT,6A2B0C5D-1E3F-4A7B-8C9D-0E1F2A3B4C5D,0x800,0x20000)/\\EFI\\BOOT\\BOOTX64.EFI",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << "missing: " << expected << "\n" << r.out;
  for (const char *name : {"Boot0000", "Boot0001", "Boot0002", "Boot0003"})
    EXPECT_FALSE(fs::exists(vars / (std::string(name) + kGlobalSuffix))) << name;
  EXPECT_EQ(Slurp(vars / (std::string("BootOrder") + kGlobalSuffix)),
            std::string("\x07\0\0\0\x04\0\x05\0\x06\0\x07\0\x08\0\x09\0\x0A\0", 18));
  EXPECT_EQ(Slurp(vars / (std::string("Timeout") + kGlobalSuffix)),
            Slurp(fixture / (std::string("Timeout") + kGlobalSuffix)));
}

// Every entry of a directory, name to content ("<dir>" for a subdirectory): what a user of the
// directory would see.
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
  std::map<std::string, std::string> entries;
  for (const auto &e : fs::directory_iterator(dir))
    entries[e.path().filename().string()] = e.is_directory() ? "<dir>" : tool_test::ReadText(e.path());
  return entries;
}

TEST_F(BootsimTool, VariableDirectoryRoundTrip) {
  const fs::path vars = work_ / "vars";
  // First boot from an empty store: the boot manager creates Timeout; the scenario's
  // non-volatile variables and the new one are written in the efivarfs layout, the volatile
  // SecureBoot is not.
  const ToolRun first = Run("'" + Laptop() + "' --vars-out vars");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(Slurp(vars / (std::string("Timeout") + kGlobalSuffix)), std::string("\x07\0\0\0\x01\0", 6));
  EXPECT_TRUE(fs::exists(vars / (std::string("BootOrder") + kGlobalSuffix)));
  EXPECT_FALSE(fs::exists(vars / (std::string("SecureBoot") + kGlobalSuffix))) << "a volatile variable";
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1)
      << "no stage is left beside the directory";

  // --vars only reads: the directory is byte for byte as it was, a README is skipped and listed.
  std::ofstream(vars / "README") << "copied from the lab machine\n";
  std::ofstream(vars / (std::string("Timeout") + kGlobalSuffix), std::ios::binary)
      << std::string("\x07\0\0\0\x05\0", 6);
  const auto before = Snapshot(vars);
  const ToolRun read_only = Run("'" + Laptop() + "' --vars vars --json");
  ASSERT_EQ(read_only.exit_code, 0) << read_only.err;
  EXPECT_EQ(Snapshot(vars), before);
  const auto report = nlohmann::json::parse(read_only.out);
  EXPECT_EQ(report["platform"]["skipped_variable_files"], nlohmann::json::array({"README"}));
  for (const auto &v : report["variables"]) EXPECT_NE(v["name"], "Timeout") << v.dump();
  const ToolRun text = Run("'" + Laptop() + "' --vars vars");
  EXPECT_NE(text.out.find("  skipped       in the variable directory, not named Name-guid: README\n"),
            std::string::npos)
      << text.out;

  // The same directory in and out: the edited Timeout is kept, the README too, and a variable
  // file no variable of the final set has is removed.
  std::ofstream(vars / (std::string("Stale") + kGlobalSuffix), std::ios::binary)
      << std::string("\x07\0\0\0\x01", 5);
  const ToolRun second = Run("'" + Laptop() + "' --vars vars --vars-out vars");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(Slurp(vars / (std::string("Timeout") + kGlobalSuffix)), std::string("\x07\0\0\0\x05\0", 6));
  EXPECT_EQ(Slurp(vars / "README"), "copied from the lab machine\n");
  EXPECT_TRUE(fs::exists(vars / (std::string("Stale") + kGlobalSuffix)))
      << "read from --vars, so still there";
  const ToolRun fresh = Run("'" + Laptop() + "' --vars-out vars");
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_FALSE(fs::exists(vars / (std::string("Stale") + kGlobalSuffix)));
  EXPECT_EQ(Slurp(vars / (std::string("Timeout") + kGlobalSuffix)), std::string("\x07\0\0\0\x01\0", 6));

  // A malformed Name-guid file refuses the run before anything boots; the directory stays.
  std::ofstream(vars / (std::string("Broken") + kGlobalSuffix), std::ios::binary) << "xx";
  const auto unchanged = Snapshot(vars);
  const ToolRun bad = Run("'" + Laptop() + "' --vars vars --vars-out vars");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(
      bad.err.find("Broken" + std::string(kGlobalSuffix) + ": shorter than its 4-byte attribute header"),
      std::string::npos)
      << bad.err;
  EXPECT_TRUE(bad.out.empty());
  EXPECT_EQ(Snapshot(vars), unchanged);

  // --vars-out naming a file is refused before the boot.
  const ToolRun not_dir = Run("'" + Laptop() + "' --vars-out vars/README");
  EXPECT_EQ(not_dir.exit_code, 2);
  EXPECT_NE(not_dir.err.find("--vars-out: vars/README: not a directory"), std::string::npos) << not_dir.err;
  EXPECT_TRUE(not_dir.out.empty());
}

// Writing into the firmware's own variables is refused, by the file system's type.
TEST_F(BootsimTool, LiveEfivarfsMountIsRefused) {
  const fs::path live = "/sys/firmware/efi/efivars";
  std::error_code ec;
  if (!fs::is_directory(live, ec)) GTEST_SKIP() << "no efivarfs mount on this machine";
  const ToolRun r = Run("'" + Laptop() + "' --vars-out " + live.string());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("is on a live efivarfs mount"), std::string::npos) << r.err;
}

// The tool killed at every moment its write of the variable directory changes the file system:
// the directory always holds the old set or the new one, never a mixture, and the next run
// removes the stage the killed one left beside it.
TEST_F(BootsimTool, VariableDirectoryIsTheOldOrTheNewSetWhereverTheToolIsKilled) {
  if (tool_test::RunCommand("strace -o /dev/null true").exit_code != 0)
    GTEST_SKIP() << "strace cannot trace here (not installed, or ptrace is not permitted)";
  const fs::path vars = work_ / "vars", old_set = work_ / "old";
  // The old set: another Timeout, a variable the boot does not have, a README.
  fs::create_directories(old_set);
  std::ofstream(old_set / (std::string("Timeout") + kGlobalSuffix), std::ios::binary)
      << std::string("\x07\0\0\0\x05\0", 6);
  std::ofstream(old_set / (std::string("Gone") + kGlobalSuffix), std::ios::binary)
      << std::string("\x07\0\0\0\x01", 5);
  std::ofstream(old_set / "README") << "notes\n";
  auto restore = [&] {
    fs::remove_all(vars);
    fs::copy(old_set, vars);
  };
  restore();
  const auto old_entries = Snapshot(vars);
  ASSERT_EQ(Run("'" + Laptop() + "' --vars-out vars").exit_code, 0);
  const auto new_entries = Snapshot(vars);
  ASSERT_NE(new_entries, old_entries);

  auto traced = [&](const std::string &strace_options) {
    // LeakSanitizer cannot run under ptrace.
    return tool_test::RunCommand("cd '" + work_.string() +
                                 "' && ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null " + strace_options +
                                 " '" + BOOTSIM_BINARY "' '" + Laptop() + "' --vars-out vars");
  };
  // Every call that changes what is on disk, or makes it durable.
  const std::string calls =
      "mkdir,mkdirat,openat,write,fsync,linkat,chmod,fchmodat,rename,renameat,renameat2,"
      "unlink,unlinkat,rmdir";
  int killed = 0;
  for (int n = 1;; ++n) {
    restore();
    const ToolRun r =
        traced("-e trace=" + calls + " -e inject=" + calls + ":signal=SIGKILL:when=" + std::to_string(n));
    const auto seen = Snapshot(vars);
    EXPECT_TRUE(seen == old_entries || seen == new_entries) << "killed at call " << n;
    if (r.exit_code == 0) break;
    ASSERT_EQ(r.exit_code, 128 + 9) << "call " << n << ": " << r.err;
    ++killed;
    ASSERT_LT(n, 5000) << "the run never finished";
  }
  EXPECT_GT(killed, 10);

  // Killed just before the exchange, the run leaves its stage beside vars; the next run,
  // seeing its process gone, removes it.
  restore();
  const ToolRun r = traced("-e trace=renameat2 -e inject=renameat2:signal=SIGKILL:when=1");
  ASSERT_EQ(r.exit_code, 128 + 9) << r.err;
  EXPECT_EQ(Snapshot(vars), old_entries);
  bool staged = false;
  for (const auto &e : fs::directory_iterator(work_))
    staged = staged || e.path().filename().string().rfind(".vars.stage-", 0) == 0;
  ASSERT_TRUE(staged) << "the killed run left no stage to clean up";
  ASSERT_EQ(Run("'" + Laptop() + "' --vars-out vars").exit_code, 0);
  EXPECT_EQ(Snapshot(vars), new_entries);
  for (const auto &e : fs::directory_iterator(work_))
    EXPECT_NE(e.path().filename().string().rfind(".vars.stage-", 0), 0u) << e.path() << " was left behind";
}

}  // namespace
