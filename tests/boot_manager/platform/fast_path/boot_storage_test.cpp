// The storage the fast path connects before it checks the recorded file, by the policy's mode and
// the class of the controller the recorded path goes through (here the function at 0:17.0, above
// the SATA disk whose ESP holds the recorded loader). Entry 9 skips every storage controller
// (SkipClassList {01, FF}), so only entry 10 connects them.
#include "platform_sim/devices/pci.h"
#include "platform_sim/fast_boot/device_init_driver.h"
#include "platform_sim/fast_boot/pci_bus_driver.h"
#include "tests/boot_manager/platform/fast_path/fast_path_fixture.h"

namespace {

sim::PciFunctionSpec Spec(UINT8 base, UINT8 sub) {
  sim::PciFunctionSpec spec;
  spec.vendor_id = 0x8086;
  spec.device_id = 0x1234;
  spec.base_class = base;
  spec.sub_class = sub;
  return spec;
}

struct StorageCase {
  const char *name;
  UINT8 mode;
  UINT8 recordedSubclass;  // the class 01 controller at 0:17.0
  std::vector<std::string> started;
  UINT8 lastEntry;
};

// clang-format off
const StorageCase kStorage[] = {
    {"RecordedUnderRaidConnectsIdeSataRaid", 0, 0x04, {"ide", "sata", "recorded", "raid"}, 20},
    {"RecordedUnderSataConnectsItsPathOnly", 0, 0x06, {}, 20},
    {"RecordedUnderNvmeConnectsNothing", 0, 0x08, {}, 20},
    {"AllControllersMode", 1, 0x08, {"ide", "sata", "raid"}, 20},
    {"OtherModeConnectsNothing", 2, 0x04, {}, 20},
};
// clang-format on

class StorageModes : public FastPathTest, public testing::WithParamInterface<StorageCase> {
 protected:
  void BuildMachine() override {
    FastPathTest::BuildMachine();
    sim::PciBus &bus = platform.Pci();
    bus.DeferFunctionsToEnumeration();
    sim::PciRootBridge &root = bus.AddRootBridge(0);
    named.push_back({"recorded", &bus.AddFunction(root, 0x17, 0, Spec(0x01, GetParam().recordedSubclass))});
    named.push_back({"ide", &bus.AddFunction(root, 0x18, 0, Spec(0x01, 0x01))});
    named.push_back({"sata", &bus.AddFunction(root, 0x19, 0, Spec(0x01, 0x06))});
    named.push_back({"raid", &bus.AddFunction(root, 0x1A, 0, Spec(0x01, 0x04))});
    ASSERT_EQ(bus.Publish(), EFI_SUCCESS);
    ASSERT_EQ(busDriver.Install(), EFI_SUCCESS);
    ASSERT_EQ(devices.Install(), EFI_SUCCESS);
  }

  std::vector<std::string> Started() const {
    std::vector<std::string> out;
    for (const sim::DeviceInitStart &s : devices.Starts())
      for (const auto &[name, fn] : named)
        if (s.path == sim::CopyDevicePath(fn->DevicePath())) out.push_back(name);
    return out;
  }

  sim::PciBusDriver busDriver{platform, platform.Pci()};
  sim::DeviceInitDriver devices{platform, {{0x01, 0xFF, 1000}}};
  std::vector<std::pair<std::string, sim::PciFunction *>> named;
};

TEST_P(StorageModes, ConnectWhatTheModeAndTheRecordedControllerSay) {
  const StorageCase &c = GetParam();
  RecordPreviousBoot();
  policy.Policy().StorageConnectMode = c.mode;
  std::vector<UINT8> skip = {0x01, 0xFF};
  policy.Policy().SkipClassList = skip.data();
  policy.Policy().SkipClassListSize = skip.size();
  RunStep(3);
  RunStep(8);
  const FastPathRun run = RunFastPath();
  EXPECT_EQ(run.LastEntry, c.lastEntry);
  EXPECT_EQ(Started(), c.started);
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const StorageCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, StorageModes, testing::ValuesIn(kStorage),
                         [](const testing::TestParamInfo<StorageCase> &info) { return info.param.name; });

}  // namespace
