// The lab desktop of scenarios/http_boot.json booted with the built bootsim, the host modules and
// the real .efi files alike: its network options as the option-order report shows them (tag,
// kind, number, order key, whether hidden and by which rule), BootOrder and "DefaultBootOrder"
// before and after, the attributes the hiding leaves in NVRAM, and a second boot from --vars-out
// that changes nothing.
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
const fs::path kScenario = fs::path(BOOTSIM_SOURCE_DIR) / "scenarios/http_boot.json";

struct Drivers {
  const char *name;
  bool realBinaries;
};
void PrintTo(const Drivers &d, std::ostream *os) {
  *os << d.name;
}

Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One option of the option-order report, as the test expects it.
struct Expected {
  const char *name;
  const char *description;
  uint32_t tag, orderKey;
  const char *hiddenBy;  // nullptr: visible
};

const char kUriRule[] = "HTTP option with a URI or Wi-Fi node";
const char kBothRules[] =
    "HTTP option of a known network controller, and HTTP option with a URI or Wi-Fi node";

// Kind 12 (UEFI network) stands fifth in the platform's kind order; the hard drive (kind 8) first.
// Each UEFI option's tag counts it among the UEFI options in BootOrder order.
const Expected kAfterFirstBoot[] = {
    {"Boot0001", "UEFI OS", 1u << 16 | (8 + 256 + 0), 0x100, nullptr},
    {"Boot0002", "HTTP boot: lab installer", 5u << 16 | (12 + 256 + 1), 0x200, kUriRule},
    {"Boot0003", "Lab installer on the onboard port", 5u << 16 | (12 + 256 + 2), 0x300, nullptr},
    {"Boot0004", "UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller", 5u << 16 | (12 + 256 + 3), 0x400,
     kBothRules},
    {"Boot0005", "UEFI: PXE IPv4 Intel(R) Ethernet Connection (13) I219-LM", 5u << 16 | (12 + 256 + 4), 0x500,
     nullptr},
    {"Boot0006", "UEFI: PXE IPv4 Realtek PCIe GBE Family Controller", 5u << 16 | (12 + 256 + 5), 0x600,
     nullptr},
    {"Boot0007", "UEFI: HTTP IPv6 Realtek PCIe GBE Family Controller", 5u << 16 | (12 + 256 + 6), 0x700,
     kUriRule},
};

class HttpBootScenario : public testing::TestWithParam<Drivers> {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(BOOTSIM_EFI_DIR) / "test_apps/esp")) GTEST_SKIP() << "run make build-efi";
    if (GetParam().realBinaries && !fs::exists(fs::path(BOOTSIM_EFI_DIR) / "BootManagerDxe.efi"))
      GTEST_SKIP() << "the EFI build made no BootManagerDxe.efi";
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    work_ = fs::temp_directory_path() / ("bootsim-http-boot-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  static std::string Q(const fs::path &p) { return "'" + p.string() + "'"; }

  json Boot(const std::string &varsArgs) {
    const ToolRun r =
        tool_test::RunCommand("'" BOOTSIM_BINARY "' " + Q(kScenario) + " --binaries '" BOOTSIM_EFI_DIR "' " +
                              varsArgs + " --json" + (GetParam().realBinaries ? " --real-binaries" : ""));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json j = json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      ADD_FAILURE() << "no report: " << r.err << r.out;
      return json::object({{"variables", json::array()}, {"option_order", json::object()}});
    }
    EXPECT_TRUE(j["misuse"].empty()) << j["misuse"].dump();
    return j;
  }

  // The Boot#### and BootOrder files of an efivarfs directory (attribute bytes included), by name.
  static std::map<std::string, Bytes> BootVars(const fs::path &dir) {
    std::map<std::string, Bytes> out;
    for (const auto &entry : fs::directory_iterator(dir)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind("Boot", 0) != 0 || file.find(kGlobalGuid) == std::string::npos) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      out[file.substr(0, file.find('-'))] =
          Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return out;
  }
  // The option's Attributes, after the file's four attribute bytes.
  static uint32_t StoredAttributes(const std::map<std::string, Bytes> &vars, const std::string &name) {
    const Bytes &file = vars.at(name);
    return file.size() < 8 ? 0xFFFFFFFF : file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
  }

  fs::path work_;
};

// The options the OS's tool wrote are the bytes libefiboot makes for them; the firmware's old
// option for the Realtek card is active and nothing else, as it was before HTTP options were hidden.
TEST_P(HttpBootScenario, TheStoredOptionsAreTheBytesTheirWritersMake) {
  std::ifstream in(kScenario);
  const json scenario = json::parse(in);
  std::map<std::string, Bytes> stored;
  for (const auto &v : scenario["variables"])
    if (v.contains("hex")) stored[v["name"]] = FromHex(v["hex"]);
  const uint8_t realtek[6] = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x01},
                intel[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  const std::string uri = "http://192.0.2.10/debian/bootx64.efi";
  const uint16_t tcp = 6;
  EXPECT_EQ(stored.at("Boot0002"), efiboot_peer::CreateLoadOption(
                                       1, efiboot_peer::PciMacIpv4Uri({{0x1C, 0}, {0, 0}}, realtek, tcp, uri),
                                       "HTTP boot: lab installer", {}));
  EXPECT_EQ(stored.at("Boot0003"),
            efiboot_peer::CreateLoadOption(1, efiboot_peer::PciMacIpv4Uri({{0x1F, 6}}, intel, tcp, uri),
                                           "Lab installer on the onboard port", {}));
  // libefiboot takes no option with a second path apart, so its bytes are read here.
  const Bytes &old = stored.at("Boot0004");
  const std::u16string description = u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller";
  ASSERT_GT(old.size(), 6 + 2 * (description.size() + 1) + 4);
  EXPECT_EQ(Bytes(old.begin(), old.begin() + 4), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(old.data() + 6), description.size()),
            description);
  EXPECT_EQ(Bytes(old.end() - 4, old.end()), (Bytes{0x00, 0x00, 0x42, 0x4F})) << "the firmware's prefix";
}

TEST_P(HttpBootScenario, NetworkOptionsAreTaggedOrderedAndHiddenOnceAndForAll) {
  const fs::path first = work_ / "first", second = work_ / "second";
  const json report = Boot("--vars-out " + Q(first));
  const json &order = report["option_order"];

  const json &before = order["before"];
  EXPECT_EQ(before["boot_order"], json({1, 2, 3, 4}));
  EXPECT_TRUE(before["default_boot_order"].is_null());
  ASSERT_EQ(before["options"].size(), 4u) << before.dump();
  for (const auto &o : before["options"]) EXPECT_FALSE(o["hidden"].get<bool>()) << o.dump();

  const json &after = order["after"];
  EXPECT_EQ(after["boot_order"], json({1, 2, 3, 4, 5, 6, 7})) << "new options after the stored ones";
  EXPECT_EQ(after["default_boot_order"], json({1, 3, 5, 6, 2, 4, 7}))
      << "the disk, then the visible network options, the hidden ones last";
  ASSERT_EQ(after["options"].size(), std::size(kAfterFirstBoot)) << after.dump();
  for (size_t i = 0; i < std::size(kAfterFirstBoot); ++i) {
    const Expected &e = kAfterFirstBoot[i];
    const json &o = after["options"][i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(o["name"], e.name);
    EXPECT_EQ(o["number"], std::stoi(std::string(e.name).substr(4), nullptr, 16));
    EXPECT_EQ(o["description"], e.description);
    EXPECT_EQ(o["kind"], i == 0 ? "UEFI hard drive" : "UEFI network");
    EXPECT_EQ(o["tag"], e.tag);
    EXPECT_EQ(o["order_key"], e.orderKey);
    EXPECT_EQ(o["hidden"], e.hiddenBy != nullptr);
    EXPECT_EQ(o["hidden_by"], e.hiddenBy != nullptr ? json(e.hiddenBy) : json());
  }

  // In NVRAM: the known controller's old option hidden and no longer active; the URI rule only
  // adds the hidden bit, to the OS's option and to the firmware's new one alike.
  const auto vars = BootVars(first);
  const std::map<std::string, uint32_t> attributes = {{"Boot0001", 1}, {"Boot0002", 9}, {"Boot0003", 1},
                                                      {"Boot0004", 8}, {"Boot0005", 1}, {"Boot0006", 1},
                                                      {"Boot0007", 9}};
  for (const auto &[name, value] : attributes) EXPECT_EQ(StoredAttributes(vars, name), value) << name;

  // The next boot of the unchanged desktop changes nothing.
  const json again = Boot("--vars " + Q(first) + " --vars-out " + Q(second));
  EXPECT_EQ(again["option_order"]["before"], after);
  EXPECT_EQ(again["option_order"]["after"], after);
  EXPECT_EQ(BootVars(second), vars);
  for (const auto &v : again["variables"]) {
    const json &value = v["after"].is_null() ? v["before"] : v["after"];
    if ((value.value("attributes", 0u) & 1u) != 0) ADD_FAILURE() << "changed: " << v["name"];
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, HttpBootScenario,
                         testing::Values(Drivers{"HostModules", false}, Drivers{"RealBinaries", true}),
                         [](const testing::TestParamInfo<Drivers> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
