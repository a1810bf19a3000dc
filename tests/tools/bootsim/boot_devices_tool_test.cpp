// The laptop's boot devices through the built bootsim: the options the first boot makes for
// them and their descriptions as a setup screen shows them, stored options that keep their
// Boot#### on the devices they name, and a second boot of the same laptop that changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tool_test::ToolRun;

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes End() {
  return {0x7F, 0xFF, 4, 0};
}

Bytes Node(uint8_t type, uint8_t subtype, const Bytes &data) {
  const size_t length = 4 + data.size();
  Bytes node = {type, subtype, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  node.insert(node.end(), data.begin(), data.end());
  return node;
}

// An EFI_LOAD_OPTION as an OS writes one: active, a description and one device path.
Bytes LoadOption(const std::u16string &description, Bytes path) {
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  Bytes option = {1, 0, 0, 0, static_cast<uint8_t>(path.size()), static_cast<uint8_t>(path.size() >> 8)};
  for (char16_t c : description + u'\0')
    option.insert(option.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  option.insert(option.end(), path.begin(), path.end());
  return option;
}

const Bytes kUsbClassWildcard = Node(3, 15, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
Bytes UriNode(const std::string &uri) {
  return Node(3, 24, Bytes(uri.begin(), uri.end()));
}
// The built-in shell's path: its media vendor node.
const Bytes kShellPath = Node(
    4, 3, {0x5C, 0xB9, 0x23, 0x50, 0x26, 0xDB, 0x9B, 0x42, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12});

class BootDevicesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(std::string(BOOTSIM_BINARY_DIR) + "/test_apps/usb_stick/NOTES.TXT"))
      GTEST_SKIP() << "run make build-efi";
    work_ = fs::temp_directory_path() / ("bootsim-devices-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  static json Laptop() {
    std::ifstream in(std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json");
    return json::parse(in);
  }
  // The laptop changed by `change`, written into the work directory.
  std::string Variant(const std::string &name, const std::function<void(json &)> &change) {
    json scenario = Laptop();
    change(scenario);
    std::ofstream(work_ / name) << scenario.dump(1);
    return "'" + (work_ / name).string() + "'";
  }
  static void AddOption(json &scenario, uint16_t number, const Bytes &option) {
    char name[16];
    std::snprintf(name, sizeof name, "Boot%04X", number);
    scenario["variables"].push_back(
        {{"name", name}, {"guid", "global"}, {"attributes", {"NV", "BS", "RT"}}, {"hex", Hex(option)}});
    for (auto &v : scenario["variables"])
      if (v["name"] == "BootOrder") v["u16"].push_back(number);
  }
  ToolRun Run(const std::string &args) { return tool_test::RunCommand("'" BOOTSIM_BINARY "' " + args); }
  json RunJson(const std::string &args) {
    const ToolRun r = Run(args + " --json");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? json::parse(r.out) : json();
  }
  // What became of each option, by name: "kept", "created", "deleted", or "deleted created" when
  // a new option took the number of one deleted on the way.
  static std::map<std::string, std::string> Outcomes(const json &report) {
    std::map<std::string, std::string> out;
    for (const auto &o : report["boot_devices"]["options"]) {
      std::string &outcome = out[o["name"]];
      outcome += (outcome.empty() ? "" : " ") + o["outcome"].get<std::string>();
    }
    return out;
  }
  // The option paired with the device at `path`, and how.
  static std::pair<std::string, std::string> PairingOf(const json &report, const std::string &path) {
    for (const auto &d : report["boot_devices"]["devices"])
      if (d["path"] == path)
        return {d["option"].is_null() ? "" : d["option"].get<std::string>(),
                d["rule"].is_null() ? "" : d["rule"].get<std::string>()};
    return {"no such device", ""};
  }

  fs::path work_;
};

const char *const kStickPartition =
    "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/HD(1,GPT,B7D2E4F6-1A3C-4E5B-9D7F-2C4E6A8B0D13,0x800,0x20000)";
const char *const kWifiHttp =
    "PciRoot(0x0)/Pci(0x14,0x3)/MAC(A0B1C2D3E4F5,0x1)/Wi-Fi(office)/"
    "IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)/"
    "Uri()";
const char *const kEsp =
    "PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/"
    "HD(1,GPT,6A2B0C5D-1E3F-4A7B-8C9D-0E1F2A3B4C5D,0x800,0x20000)";

// The first boot of the laptop: every device step 49 met, the option each took or was given, and
// the descriptions of the new options as composed from the device models' identities.
TEST_F(BootDevicesTool, TheLaptopsDevicesAndTheOptionsMadeForThem) {
  const ToolRun r = Run("'" + std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char *expected : {
           "Boot devices found at step 49: 8\n",
           // The ESP is fixed media: Boot0001's short form pairs with it, and nothing else would.
           "file system, fixed media\n      path    PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/NVMe(",
           "      option  Boot0001 paired by hard-drive short form\n",
           // The shell is there, but Secure Boot is on.
           "load file\n      path    VenMedia(5023B95C-DB26-429B-A648-BD47664C8012)\n      option  none\n",
           "  Boot0000 deleted  \"Windows Boot Manager\"\n",
           "  Boot0001 kept  \"UEFI OS\"  written at step 69 with same bytes\n",
           // The Wi-Fi card's driver names nothing: the Wi-Fi rule names its path's nodes.
           "  Boot0002 created  \"UEFI: HTTP IPv4 Network Card\"  written at step 69 with new bytes\n",
           "  Boot0003 created  \"UEFI: PXE IPv4 Intel(R) Ethernet Connection (13) I219-LM\"",
           "  Boot0004 created  \"UEFI: PXE IPv6 Intel(R) Ethernet Connection (13) I219-LM\"",
           "  Boot0005 created  \"UEFI: HTTP IPv4 Intel(R) Ethernet Connection (13) I219-LM\"",
           "  Boot0006 created  \"UEFI: HTTP IPv6 Intel(R) Ethernet Connection (13) I219-LM\"",
           "  Boot0007 created  \"UEFI: SanDisk Ultra 4C530001230812118273, Partition 1\"",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << "missing: " << expected << "\n" << r.out;
  // The stick's option names it twice: by its partition's path and by its USB serial.
  EXPECT_NE(
      r.out.find("  Boot0007 \"UEFI: SanDisk Ultra 4C530001230812118273, Partition 1\" 0x00000001 ACTIVE, "
                 "firmware option\n      path  " +
                 std::string(kStickPartition) +
                 "\n      path  VenHw(2D6447EF-3BC9-41A0-AC19-4D51D01B4CE6,"
                 "340043003500330030003000300031003200330030003800310032003100310038003200370033000000)\n"),
      std::string::npos)
      << r.out;

  const json j = RunJson("'" + std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json'");
  EXPECT_EQ(PairingOf(j, kStickPartition), (std::pair<std::string, std::string>{"Boot0007", "created"}));
  EXPECT_EQ(PairingOf(j, kEsp), (std::pair<std::string, std::string>{"Boot0001", "hard-drive short form"}));
}

// Stored options that name a device by a short form keep their Boot#### on it, and the device
// gets no second option; a fixed disk that no option names gets none.
TEST_F(BootDevicesTool, ShortFormOptionsKeepTheirNumbersAndFixedDisksGetNone) {
  const std::string scenario = Variant("short_forms.json", [](json &s) {
    AddOption(s, 0x20, LoadOption(u"Any USB device", kUsbClassWildcard));
    AddOption(s, 0x21, LoadOption(u"HTTP boot", UriNode("http://boot.example/efi/bootx64.efi")));
    // A USB class option with a concrete vendor names no device of this laptop.
    AddOption(s, 0x22, LoadOption(u"Kingston only", Node(3, 15, {0x51, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
    s["devices"].push_back({{"type", "disk"},
                            {"name", "sata_disk"},
                            {"parent", "sata"},
                            {"bus", "sata"},
                            {"port", 0},
                            {"removable", false},
                            {"esp_directory", "@binaries/test_apps/usb_stick"},
                            {"ata", {{"serial", "WD-WX31A8123456"}, {"model", "WDC WD5000LPCX"}}}});
  });
  const json j = RunJson(scenario);
  ASSERT_FALSE(j.is_null());
  const auto outcomes = Outcomes(j);
  EXPECT_EQ(outcomes.at("Boot0020"), "kept");
  EXPECT_EQ(outcomes.at("Boot0021"), "kept");
  EXPECT_EQ(outcomes.at("Boot0022").rfind("deleted", 0), 0u) << outcomes.at("Boot0022");
  EXPECT_EQ(PairingOf(j, kStickPartition),
            (std::pair<std::string, std::string>{"Boot0020", "USB class wildcard"}));
  EXPECT_EQ(PairingOf(j, kWifiHttp), (std::pair<std::string, std::string>{"Boot0021", "URI"}));
  // The stick and the Wi-Fi child were taken: four network options are all that is new.
  int created = 0;
  for (const auto &o : j["boot_devices"]["options"]) created += o["outcome"] == "created" ? 1 : 0;
  EXPECT_EQ(created, 4);
  for (const auto &d : j["boot_devices"]["devices"])
    if (d["media"] == "fixed" && d["path"].get<std::string>().find("Sata(") != std::string::npos)
      EXPECT_TRUE(d["option"].is_null()) << d.dump();
}

// The stick's firmware option names its port: on another port every path of it must still match,
// so the old option goes and the stick gets one new option, never two.
TEST_F(BootDevicesTool, AStickMovedToAnotherPortHasOneOption) {
  const fs::path vars = work_ / "vars";
  ASSERT_EQ(Run("'" + std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json' --vars-out '" +
                vars.string() + "'")
                .exit_code,
            0);
  const std::string moved = Variant("moved.json", [](json &s) {
    for (auto &d : s["devices"])
      if (d["name"] == "usb_stick") d["port"] = 5;
  });
  const json j = RunJson(moved + " --vars '" + vars.string() + "'");
  ASSERT_FALSE(j.is_null());
  const auto outcomes = Outcomes(j);
  EXPECT_EQ(outcomes.at("Boot0007").rfind("deleted", 0), 0u) << outcomes.at("Boot0007");
  int stickOptions = 0;
  for (const auto &o : j["boot_devices"]["options"])
    if (o["outcome"] != "deleted" && o["description"].get<std::string>().find("SanDisk") != std::string::npos)
      ++stickOptions;
  EXPECT_EQ(stickOptions, 1);
  // The other options of the first boot found their devices again.
  for (const char *name : {"Boot0001", "Boot0002", "Boot0003", "Boot0004", "Boot0005", "Boot0006"})
    EXPECT_EQ(outcomes.at(name), "kept") << name;
}

// With Secure Boot on a stored shell option is deleted at step 57; with it off the shell gets an
// option of its own, described as setup screens show it.
TEST_F(BootDevicesTool, TheShellOptionFollowsSecureBoot) {
  const std::string on =
      Variant("on.json", [](json &s) { AddOption(s, 0x30, LoadOption(u"Shell", kShellPath)); });
  const json withSecureBoot = RunJson(on);
  ASSERT_FALSE(withSecureBoot.is_null());
  EXPECT_EQ(Outcomes(withSecureBoot).at("Boot0030"), "deleted");
  bool deletedAt57 = false;
  for (const auto &v : withSecureBoot["variables"])
    if (v["name"] == "Boot0030")
      deletedAt57 = v["change"] == "deleted" && v["last_written"].is_object() &&
                    v["last_written"].value("text", "") == "step 57 RemoveShellOptionUnderSecureBoot";
  EXPECT_TRUE(deletedAt57) << withSecureBoot["variables"].dump();

  const std::string off = Variant("off.json", [](json &s) {
    for (auto &v : s["variables"])
      if (v["name"] == "SecureBoot") v["u8"] = 0;
  });
  const json without = RunJson(off);
  ASSERT_FALSE(without.is_null());
  std::vector<std::string> shells;
  for (const auto &o : without["boot_devices"]["options"])
    if (o["description"] == "UEFI: Built-in EFI Shell") shells.push_back(o["outcome"]);
  EXPECT_EQ(shells, std::vector<std::string>{"created"});
}

// A second boot of the laptop as the first left it: no option is made or deleted and every
// Boot#### keeps its bytes.
TEST_F(BootDevicesTool, ASecondBootOfTheUnchangedLaptopChangesNoOption) {
  const std::string laptop = "'" + std::string(BOOTSIM_SOURCE_DIR) + "/scenarios/laptop.json'";
  const fs::path first = work_ / "first", second = work_ / "second";
  ASSERT_EQ(Run(laptop + " --vars-out '" + first.string() + "'").exit_code, 0);
  const json j = RunJson(laptop + " --vars '" + first.string() + "' --vars-out '" + second.string() + "'");
  ASSERT_FALSE(j.is_null());
  for (const auto &[name, outcome] : Outcomes(j))
    if (name != "Boot0000") EXPECT_EQ(outcome, "kept") << name;  // Boot0000: the scenario's, not in BootOrder
  EXPECT_EQ(j["steps"][68]["variable_writes"]["changed"], 0);
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(first)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Boot", 0) != 0) continue;
    names.push_back(name.substr(0, name.find('-')));
    EXPECT_EQ(tool_test::ReadText(e.path()), tool_test::ReadText(second / name)) << name;
  }
  for (const char *name : {"Boot0001", "Boot0002", "Boot0007", "BootOrder"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// The options efibootmgr's library wrote (scenarios/vars) on a laptop that has the debian disk
// and the USB stick they name: the short-form debian option and the firmware's USB option pair
// with them. The debian option is written back with its bytes; the firmware's own option gets
// the name of the stick it found and the stick's serial as its second path (step 59). The PXE
// option names a load file on a MAC handle this laptop does not have, and the legacy group needs
// a CSM, so those two go.
TEST_F(BootDevicesTool, OptionsEfibootmgrWroteKeepTheirBytesOnTheirDevices) {
  const fs::path fixture = fs::path(BOOTSIM_SOURCE_DIR) / "scenarios/vars/efibootmgr_laptop";
  const fs::path vars = work_ / "vars";
  fs::copy(fixture, vars);
  fs::create_directories(work_ / "debian/EFI/debian");
  std::ofstream(work_ / "debian/EFI/debian/shimx64.efi") << "MZ";
  const std::string stick = "'" + (work_ / "stick.img").string() + "'";
  ASSERT_EQ(
      tool_test::RunCommand("truncate -s 8M " + stick + " && mkfs.vfat " + stick + " >/dev/null").exit_code,
      0);
  const std::string scenario = Variant("efibootmgr.json", [&](json &s) {
    for (auto &d : s["devices"])
      if (d["name"] == "usb_stick") {
        d.erase("esp_directory");
        d.erase("disk_guid");
        d.erase("partition_guid");
        d["image_file"] = (work_ / "stick.img").string();  // a bare FAT volume on the whole stick
      }
    s["devices"].push_back({{"type", "disk"},
                            {"name", "debian_disk"},
                            {"parent", "sata"},
                            {"bus", "sata"},
                            {"port", 0},
                            {"removable", false},
                            {"esp_directory", (work_ / "debian").string()},
                            {"partition_guid", "304A1D6B-1E52-4D4C-9A61-2C3B4D5E6F70"}});
  });
  const json j = RunJson(scenario + " --vars '" + vars.string() + "' --vars-out '" + vars.string() + "'");
  ASSERT_FALSE(j.is_null());
  const auto outcomes = Outcomes(j);
  EXPECT_EQ(outcomes.at("Boot0000"), "kept");
  EXPECT_EQ(outcomes.at("Boot0002"), "kept");
  EXPECT_EQ(outcomes.at("Boot0001").rfind("deleted", 0), 0u);
  EXPECT_EQ(outcomes.at("Boot0003").rfind("deleted", 0), 0u);
  EXPECT_EQ(PairingOf(j, "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)"),
            (std::pair<std::string, std::string>{"Boot0002", "device path"}));
  bool debianPaired = false;
  for (const auto &d : j["boot_devices"]["devices"])
    if (d["option"] == "Boot0000") debianPaired = d["rule"] == "hard-drive short form";
  EXPECT_TRUE(debianPaired) << j["boot_devices"].dump();
  const std::string suffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  EXPECT_EQ(tool_test::ReadText(vars / ("Boot0000" + suffix)),
            tool_test::ReadText(fixture / ("Boot0000" + suffix)));
  std::string usb;
  for (const auto &o : j["boot_options"]["after"]["options"])
    if (o["name"] == "Boot0002") usb = o.dump();
  EXPECT_NE(usb.find("\"description\":\"UEFI: SanDisk Ultra 4C530001230812118273\""), std::string::npos)
      << usb;
  EXPECT_NE(usb.find("\"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)\""), std::string::npos) << usb;
  EXPECT_NE(usb.find("VenHw(2D6447EF-3BC9-41A0-AC19-4D51D01B4CE6,"), std::string::npos) << usb;
}

}  // namespace
