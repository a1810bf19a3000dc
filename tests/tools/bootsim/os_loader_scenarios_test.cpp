// Boots of laptops whose disks are real images made by sgdisk, mkfs.vfat and mcopy, and whose
// boot options are the ones the operating systems' installers write (made by libefiboot, as
// efibootmgr makes them): bootsim run as a user runs it, one boot after another through
// --vars-out and --vars. What the OS created is never duplicated by a firmware option for the
// same loader, never lost while its disk is present and keeps its BootOrder place; a boot after
// a boot that changed nothing changes nothing. The host modules and the real .efi files alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/boot_manager/core/load_options/efiboot_peer.h"
#include "tests/tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using tool_test::ToolRun;

const char kGlobalGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

struct Partition {
  int number;
  int firstMiB, sizeMiB;
  std::string type;  // sgdisk type code: EF00, 0700, 8300
  std::string guid;
  std::vector<std::string> files;  // on a FAT volume, e.g. "EFI/debian/shimx64.efi"; none: no volume
};

// The GUID as the hard-drive node stores it (mixed-endian) from its registry form.
void GuidBytes(const std::string &text, uint8_t (&out)[16]) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = b[order[i]];
}

// The short form an installer writes: HD(partition)/File(loader).
Bytes InstallerPath(const Partition &p, const std::string &file) {
  uint8_t guid[16];
  GuidBytes(p.guid, guid);
  return efiboot_peer::HardDiskFile(static_cast<uint32_t>(p.number), static_cast<uint64_t>(p.firstMiB) * 2048,
                                    static_cast<uint64_t>(p.sizeMiB) * 2048, guid, file);
}

const Bytes kWindowsData = {'W', 'I', 'N', 'D', 'O', 'W', 'S', 0, 1, 0, 0, 0, 0x88, 0, 0, 0};
const Bytes kFirmwarePrefix = {0x00, 0x00, 0x42, 0x4F};

const Partition kWindowsEsp = {
    1,
    1,
    40,
    "EF00",
    "3C5A2A10-7B1E-4D52-9E61-0A1B2C3D4E01",
    {"EFI/Microsoft/Boot/bootmgfw.efi", "EFI/Microsoft/Boot/BCD", "EFI/BOOT/BOOTX64.EFI"}};
const Partition kDebianEsp = {2,
                              41,
                              40,
                              "EF00",
                              "3C5A2A10-7B1E-4D52-9E61-0A1B2C3D4E02",
                              {"EFI/debian/shimx64.efi", "EFI/debian/grubx64.efi", "EFI/debian/mmx64.efi"}};
const Partition kFedoraEsp = {3,
                              81,
                              40,
                              "EF00",
                              "3C5A2A10-7B1E-4D52-9E61-0A1B2C3D4E03",
                              {"EFI/fedora/shimx64.efi", "EFI/fedora/shim.efi", "EFI/fedora/grubx64.efi"}};
const Partition kLinuxRoot = {4, 121, 8, "8300", "3C5A2A10-7B1E-4D52-9E61-0A1B2C3D4E04", {}};
const Partition kStickEsp = {
    1, 1, 40, "EF00", "3C5A2A10-7B1E-4D52-9E61-0A1B2C3D4E11", {"EFI/BOOT/BOOTX64.EFI"}};

// The drivers a boot runs: the host modules of the build, or the shipped .efi files.
struct Drivers {
  const char *name;
  bool realBinaries;
};
void PrintTo(const Drivers &d, std::ostream *os) {
  *os << d.name;
}

class OsLoaderScenarios : public testing::TestWithParam<Drivers> {
 protected:
  void SetUp() override {
    if (GetParam().realBinaries && !fs::exists(fs::path(BOOTSIM_EFI_DIR) / "BootManagerDxe.efi"))
      GTEST_SKIP() << "the EFI build made no BootManagerDxe.efi";
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    work_ = fs::temp_directory_path() / ("bootsim-os-loaders-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  static std::string Q(const fs::path &p) { return "'" + p.string() + "'"; }

  void Shell(const std::string &command) {
    const ToolRun r = tool_test::RunCommand(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err << r.out;
  }

  // A GPT disk image of 136 MiB with the partitions and their files.
  void MakeDisk(const std::string &name, const std::vector<Partition> &partitions) {
    const fs::path image = work_ / name;
    std::string command = "truncate -s 136M " + Q(image) + " && sgdisk -o " + Q(image) + " >/dev/null";
    for (const Partition &p : partitions) {
      const std::string n = std::to_string(p.number);
      command += " && sgdisk -n " + n + ":" + std::to_string(p.firstMiB * 2048) + ":+" +
                 std::to_string(p.sizeMiB) + "M -t " + n + ":" + p.type + " -u " + n + ":" + p.guid + " " +
                 Q(image) + " >/dev/null";
    }
    Shell(command);
    for (const Partition &p : partitions) {
      if (p.files.empty()) continue;
      const std::string at = Q(image.string() + "@@" + std::to_string(p.firstMiB * 1048576));
      std::string fat = "mkfs.vfat -F 32 --offset " + std::to_string(p.firstMiB * 2048) + " " + Q(image) +
                        " " + std::to_string(p.sizeMiB * 1024) + " >/dev/null";
      for (const std::string &file : p.files) {
        const fs::path source = work_ / "files" / file;
        fs::create_directories(source.parent_path());
        std::ofstream(source) << "loader " << file << "\n";
        std::vector<std::string> dirs;
        for (fs::path d = fs::path(file).parent_path(); !d.empty(); d = d.parent_path())
          dirs.insert(dirs.begin(), d.string());
        for (const std::string &d : dirs) fat += " && (mmd -i " + at + " ::/" + d + " 2>/dev/null || true)";
        fat += " && mcopy -i " + at + " " + Q(source) + " ::/" + file;
      }
      Shell(fat);
    }
  }

  // An efivarfs directory: each variable of the global-variable GUID, NV+BS+RT.
  fs::path WriteVars(const std::string &name, const std::map<std::string, Bytes> &variables) {
    const fs::path dir = work_ / name;
    fs::create_directories(dir);
    for (const auto &[variable, data] : variables) {
      std::ofstream out(dir / (variable + "-" + kGlobalGuid), std::ios::binary);
      const uint8_t head[4] = {7, 0, 0, 0};
      out.write(reinterpret_cast<const char *>(head), 4);
      out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    return dir;
  }

  // The Boot#### and BootOrder of an efivarfs directory, without the attribute bytes.
  static std::map<std::string, Bytes> ReadBootVars(const fs::path &dir) {
    std::map<std::string, Bytes> out;
    for (const auto &entry : fs::directory_iterator(dir)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind("Boot", 0) != 0 || file.find(kGlobalGuid) == std::string::npos) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      out[file.substr(0, file.find('-'))] = Bytes(data.begin() + 4, data.end());
    }
    return out;
  }

  static std::vector<uint16_t> Order(const Bytes &bootOrder) {
    std::vector<uint16_t> order;
    for (size_t i = 0; i + 1 < bootOrder.size(); i += 2)
      order.push_back(bootOrder[i] | bootOrder[i + 1] << 8);
    return order;
  }

  // The laptop with its NVMe disk an image and, when given, a USB stick image at port 2; no
  // variables of its own (they come from --vars), Secure Boot off.
  fs::path Scenario(const std::string &name, const std::string &nvmeImage, const std::string &stickImage = "",
                    int bootMode = 0) {
    std::ifstream in(std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json");
    json scenario = json::parse(in);
    // The laptop's other boot devices (its SanDisk stick, the network cards' boot children, the
    // built-in shell) would get firmware options of their own and take the numbers these
    // scenarios watch; these machines are about the disks alone.
    json devices = json::array();
    for (auto &device : scenario["devices"]) {
      if (device["name"] == "usb_stick") continue;
      device.erase("network");
      devices.push_back(device);
    }
    scenario["devices"] = devices;
    scenario.erase("built_in_shell");
    for (auto &device : scenario["devices"])
      if (device["name"] == "nvme_disk") {
        device.erase("esp_directory");
        device.erase("partition_guid");
        device["image_file"] = nvmeImage;
      }
    if (!stickImage.empty())
      scenario["devices"].push_back({{"type", "disk"},
                                     {"name", "usb_stick"},
                                     {"parent", "xhci"},
                                     {"bus", "usb"},
                                     {"port", 2},
                                     {"removable", true},
                                     {"image_file", stickImage}});
    json variables = json::array();
    for (const auto &v : scenario["variables"])
      if (v["name"] == "PlatformLang" || v["name"] == "Lang") variables.push_back(v);
    scenario["variables"] = variables;
    scenario["hobs"]["boot_mode"] = bootMode;
    const fs::path path = work_ / name;
    std::ofstream(path) << scenario.dump(1);
    return path;
  }

  // One boot; its JSON report. The variables it ends with go to `varsOut`.
  json Boot(const fs::path &scenario, const fs::path &varsIn, const fs::path &varsOut) {
    const ToolRun r = tool_test::RunCommand(
        "cd " + Q(work_) + " && '" BOOTSIM_BINARY "' " + Q(scenario) + " --vars " + Q(varsIn) +
        " --vars-out " + Q(varsOut) + " --json" +
        (GetParam().realBinaries ? " --real-binaries --binaries '" BOOTSIM_EFI_DIR "'" : ""));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json j = json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      ADD_FAILURE() << "no report: " << r.err << r.out;
      return json::object({{"variables", json::array()}, {"misuse", json::array()}});
    }
    EXPECT_TRUE(j["misuse"].empty()) << j["misuse"].dump();
    return j;
  }

  // How many options in `vars` boot `file` (case aside), by the decoded paths.
  static int OptionsBooting(const json &bootOptions, const std::string &file) {
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    int n = 0;
    for (const auto &o : bootOptions.value("options", json::array()))
      if (o.value("valid", false))
        for (const auto &p : o["paths"])
          if (lower(p.get<std::string>()).find(lower(file)) != std::string::npos) ++n;
    return n;
  }

  // Non-volatile variables a boot created, changed or deleted (the volatile ones are made anew
  // at every boot).
  static std::vector<std::string> Changes(const json &report) {
    std::vector<std::string> out;
    for (const auto &v : report["variables"]) {
      const json &value = v["after"].is_null() ? v["before"] : v["after"];
      if ((value.value("attributes", 0u) & 1u) == 0) continue;
      out.push_back(v["change"].get<std::string>() + " " + v["name"].get<std::string>());
    }
    return out;
  }

  fs::path work_;
};

TEST_P(OsLoaderScenarios, DualBootLaptopKeepsWhatTheInstallersWrote) {
  MakeDisk("nvme.img", {kWindowsEsp, kDebianEsp, kFedoraEsp, kLinuxRoot});
  const Bytes debian = efiboot_peer::CreateLoadOption(
      1, InstallerPath(kDebianEsp, "\\EFI\\debian\\shimx64.efi"), "debian", {});
  const Bytes fedora = efiboot_peer::CreateLoadOption(
      1, InstallerPath(kFedoraEsp, "\\EFI\\fedora\\shimx64.efi"), "Fedora", {});
  const Bytes windows =
      efiboot_peer::CreateLoadOption(1, InstallerPath(kWindowsEsp, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
                                     "Windows Boot Manager", kWindowsData);
  // The firmware's own option for Windows from before Windows was installed, in upper case as an
  // older firmware wrote it.
  const Bytes firmwareWindows =
      efiboot_peer::CreateLoadOption(1, InstallerPath(kWindowsEsp, "\\EFI\\MICROSOFT\\BOOT\\BOOTMGFW.EFI"),
                                     "Windows Boot Manager", kFirmwarePrefix);
  const fs::path installed = WriteVars("installed", {{"Boot0001", debian},
                                                     {"Boot0002", fedora},
                                                     {"Boot0000", windows},
                                                     {"Boot0003", firmwareWindows},
                                                     {"BootOrder", {1, 0, 3, 0, 2, 0, 0, 0}}});
  const fs::path scenario = Scenario("dual_boot.json", "nvme.img");

  const json first = Boot(scenario, installed, work_ / "after1");
  const auto vars1 = ReadBootVars(work_ / "after1");
  EXPECT_EQ(vars1.at("Boot0001"), debian);
  EXPECT_EQ(vars1.at("Boot0002"), fedora);
  EXPECT_EQ(vars1.at("Boot0000"), windows);
  EXPECT_EQ(vars1.count("Boot0003"), 0u) << "the firmware's duplicate of Windows' own option";
  const std::vector<uint16_t> order = Order(vars1.at("BootOrder"));
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(order.begin(), order.begin() + 3), (std::vector<uint16_t>{1, 2, 0}));
  const json after = first.value("boot_options", json::object()).value("after", json::object());
  for (const char *loader :
       {"\\EFI\\debian\\shimx64.efi", "\\EFI\\fedora\\shimx64.efi", "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"})
    EXPECT_EQ(OptionsBooting(after, loader), 1) << loader;
  EXPECT_EQ(OptionsBooting(after, "grubx64.efi"), 0) << "no option for the grub a shim stands for";
  const json &defaultOrder = first["option_order"]["after"]["default_boot_order"];
  ASSERT_TRUE(defaultOrder.is_array()) << first["option_order"].dump();
  ASSERT_GE(defaultOrder.size(), 3u);
  EXPECT_EQ(json(std::vector<json>(defaultOrder.begin(), defaultOrder.begin() + 3)), json({1, 2, 0}))
      << "the hard drive's options first, in BootOrder's order";

  // The next boot of the unchanged machine changes nothing, and neither does the one after.
  for (int boot = 2; boot <= 3; ++boot) {
    SCOPED_TRACE(testing::Message() << "boot " << boot);
    const fs::path in = work_ / ("after" + std::to_string(boot - 1));
    const fs::path out = work_ / ("after" + std::to_string(boot));
    const json report = Boot(scenario, in, out);
    EXPECT_EQ(Changes(report), std::vector<std::string>{});
    EXPECT_EQ(ReadBootVars(out), ReadBootVars(in));
    EXPECT_EQ(report.value("option_order", json::object()).value("after", json()),
              report.value("option_order", json::object()).value("before", json()));
  }
}

TEST_P(OsLoaderScenarios, OldShimFirstIsRewrittenToTheNewOneUnlessWindowsResumes) {
  MakeDisk("nvme.img", {kWindowsEsp, kFedoraEsp});
  // An old Fedora option for shim.efi whose partition now has shimx64.efi as well.
  const Bytes fedoraOld = efiboot_peer::CreateLoadOption(
      1, InstallerPath(kFedoraEsp, "\\EFI\\fedora\\shim.efi"), "Fedora Linux", Bytes{'o', 0, 'k', 0});
  const Bytes windows =
      efiboot_peer::CreateLoadOption(1, InstallerPath(kWindowsEsp, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
                                     "Windows Boot Manager", kWindowsData);
  const fs::path installed =
      WriteVars("installed", {{"Boot0004", fedoraOld}, {"Boot0000", windows}, {"BootOrder", {4, 0, 0, 0}}});
  // Resuming Windows from hibernation, Windows' option is what counts as first: Fedora's stays, and
  // the firmware makes an option of its own for the new shim.
  Boot(Scenario("resume.json", "nvme.img", "", 5), installed, work_ / "resumed");
  const auto resumed = ReadBootVars(work_ / "resumed");
  EXPECT_EQ(resumed.at("Boot0004"), fedoraOld);
  EXPECT_EQ(resumed.at("Boot0000"), windows);
  ASSERT_EQ(Order(resumed.at("BootOrder")), (std::vector<uint16_t>{4, 0, 5}))
      << "the resume reorders nothing";
  const efiboot_peer::Decoded firmwareFedora = efiboot_peer::DecodeLoadOption(resumed.at("Boot0005"));
  EXPECT_EQ(firmwareFedora.description, "Fedora");
  EXPECT_EQ(firmwareFedora.pathList, InstallerPath(kFedoraEsp, "\\EFI\\fedora\\shimx64.efi"));
  EXPECT_EQ(firmwareFedora.optionalData, kFirmwarePrefix);

  // The next boot rewrites Fedora's option to the new shim, whose firmware option then goes as
  // its duplicate.
  Boot(Scenario("fedora.json", "nvme.img"), work_ / "resumed", work_ / "after");
  const auto vars = ReadBootVars(work_ / "after");
  const efiboot_peer::Decoded decoded = efiboot_peer::DecodeLoadOption(vars.at("Boot0004"));
  EXPECT_TRUE(decoded.valid);
  EXPECT_EQ(decoded.description, "Fedora");
  EXPECT_EQ(decoded.pathList, InstallerPath(kFedoraEsp, "\\EFI\\fedora\\shimx64.efi"));
  EXPECT_EQ(decoded.optionalData, (Bytes{'o', 0, 'k', 0}));
  EXPECT_EQ(vars.at("Boot0000"), windows);
  EXPECT_EQ(vars.count("Boot0005"), 0u);
  EXPECT_EQ(Order(vars.at("BootOrder")), (std::vector<uint16_t>{4, 0}));
}

TEST_P(OsLoaderScenarios, LinuxPartitionDeletedSinceTheLastBoot) {
  MakeDisk("nvme.img", {kWindowsEsp, kDebianEsp, kLinuxRoot});
  const Bytes windows =
      efiboot_peer::CreateLoadOption(1, InstallerPath(kWindowsEsp, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
                                     "Windows Boot Manager", kWindowsData);
  // Debian's installer could not write its option: the firmware makes one for its shim.
  const fs::path installed = WriteVars("installed", {{"Boot0000", windows}, {"BootOrder", {0, 0}}});
  const fs::path scenario = Scenario("laptop.json", "nvme.img");
  Boot(scenario, installed, work_ / "after1");
  const auto vars1 = ReadBootVars(work_ / "after1");
  std::string debianName;
  for (const auto &[name, value] : vars1)
    if (name != "BootOrder" && name != "Boot0000") debianName = name;
  ASSERT_EQ(debianName, "Boot0001") << "one firmware option for Debian's shim, numbered after Windows'";
  const efiboot_peer::Decoded debian = efiboot_peer::DecodeLoadOption(vars1.at(debianName));
  EXPECT_EQ(debian.description, "debian");
  EXPECT_EQ(debian.pathList, InstallerPath(kDebianEsp, "\\EFI\\debian\\shimx64.efi"));
  EXPECT_EQ(debian.optionalData, kFirmwarePrefix);
  EXPECT_EQ(Order(vars1.at("BootOrder")), (std::vector<uint16_t>{0, 1}));

  // Debian's partitions deleted (the disk's GUID and the other partitions stay).
  Shell("sgdisk -d 2 -d 4 " + Q(work_ / "nvme.img") + " >/dev/null");
  const json second = Boot(scenario, work_ / "after1", work_ / "after2");
  const auto vars2 = ReadBootVars(work_ / "after2");
  EXPECT_EQ(vars2.count("Boot0001"), 0u);
  EXPECT_EQ(vars2.at("Boot0000"), windows);
  EXPECT_EQ(Order(vars2.at("BootOrder")), (std::vector<uint16_t>{0}));
  bool deletedAtStep45 = false;
  for (const auto &v : second["variables"])
    if (v["name"] == "Boot0001" && v["change"] == "deleted")
      deletedAtStep45 = v["last_written"]["text"] == "step 45 FixUpOsLoaderOptions";
  EXPECT_TRUE(deletedAtStep45) << second["variables"].dump();

  const json third = Boot(scenario, work_ / "after2", work_ / "after3");
  EXPECT_EQ(Changes(third), std::vector<std::string>{});
}

TEST_P(OsLoaderScenarios, WindowsToGoStickRemovedKeepsItsOptionAndPlace) {
  MakeDisk("nvme.img", {kWindowsEsp});
  MakeDisk("stick.img", {kStickEsp});
  const Bytes windows =
      efiboot_peer::CreateLoadOption(1, InstallerPath(kWindowsEsp, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
                                     "Windows Boot Manager", kWindowsData);
  // PciRoot(0)/Pci(0x14,0)/USB(2,0)/HD(stick)/File(\EFI\BOOT\BOOTX64.EFI), as on this machine.
  const Bytes stickHd = InstallerPath(kStickEsp, "\\EFI\\BOOT\\BOOTX64.EFI");
  Bytes stickPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                     0x01, 0x01, 0x06, 0x00, 0x00, 0x14, 0x03, 0x05, 0x06, 0x00, 0x02, 0x00};
  stickPath.insert(stickPath.end(), stickHd.begin(), stickHd.end());
  const Bytes toGo = efiboot_peer::CreateLoadOption(1, stickPath, "USB Entry for Windows To Go", {});
  const fs::path installed =
      WriteVars("installed", {{"Boot0000", windows}, {"Boot0005", toGo}, {"BootOrder", {0, 0, 5, 0}}});

  Boot(Scenario("with_stick.json", "nvme.img", "stick.img"), installed, work_ / "after1");
  const auto vars1 = ReadBootVars(work_ / "after1");
  EXPECT_EQ(vars1.at("Boot0005"), toGo);
  const std::vector<uint16_t> order1 = Order(vars1.at("BootOrder"));
  ASSERT_GE(order1.size(), 2u);
  EXPECT_EQ(std::vector<uint16_t>(order1.begin(), order1.begin() + 2), (std::vector<uint16_t>{0, 5}));

  // The stick is gone at the next boot: its option stays where it was, and nothing changes; nor
  // when it is back.
  const json without = Boot(Scenario("without_stick.json", "nvme.img"), work_ / "after1", work_ / "after2");
  EXPECT_EQ(Changes(without), std::vector<std::string>{});
  const auto vars2 = ReadBootVars(work_ / "after2");
  EXPECT_EQ(vars2.at("Boot0005"), toGo);
  EXPECT_EQ(vars2.at("Boot0000"), windows);
  EXPECT_EQ(vars2, vars1);
  const json back =
      Boot(Scenario("with_stick.json", "nvme.img", "stick.img"), work_ / "after2", work_ / "after3");
  EXPECT_EQ(Changes(back), std::vector<std::string>{});
  EXPECT_EQ(ReadBootVars(work_ / "after3"), vars1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OsLoaderScenarios,
                         testing::Values(Drivers{"HostModules", false}, Drivers{"RealBinaries", true}),
                         [](const testing::TestParamInfo<Drivers> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
