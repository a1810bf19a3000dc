// The selective connect on a platform whose PCI functions appear when the root bridge is first
// connected: an NVMe controller that the skip list names is still connected when "PchSetup"
// enables NVMe behind the root ports and it sits on a bus a root port at 0:1.x forwards to.
#include "boot_manager/platform/fast_path/selective_connect.h"

#include "platform_sim/devices/pci.h"
#include "platform_sim/fast_boot/device_init_driver.h"
#include "platform_sim/fast_boot/pci_bus_driver.h"
#include "tests/boot_manager/platform/fast_path/fast_path_fixture.h"

namespace {

using boot_records_test::Bytes;

constexpr EFI_GUID kPchSetupGuid = {
    0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};

sim::PciFunctionSpec Spec(UINT8 base, UINT8 sub, UINT8 progIf) {
  sim::PciFunctionSpec spec;
  spec.vendor_id = 0x8086;
  spec.device_id = 0x1234;
  spec.base_class = base;
  spec.sub_class = sub;
  spec.prog_if = progIf;
  return spec;
}

struct NvmeCase {
  const char *name;
  UINT8 pchSetup73, pchSetup144;
  UINT8 portDevice;  // where the bridge above the NVMe controller sits on bus 0
  bool nvmeConnected;
};

// clang-format off
const NvmeCase kNvmeCases[] = {
    {"BehindARootPort", 1, 1, 1, true},
    {"FirstSettingOff", 0, 1, 1, false},
    {"SecondSettingOff", 1, 0, 1, false},
    {"SettingTwoIsNotOne", 2, 1, 1, false},
    {"BridgeIsNoRootPort", 1, 1, 3, false},
};
// clang-format on

class NvmeException : public FastPathTest, public testing::WithParamInterface<NvmeCase> {
 protected:
  void BuildMachine() override {
    FastPathTest::BuildMachine();
    const NvmeCase &c = GetParam();
    sim::PciBus &bus = platform.Pci();
    bus.DeferFunctionsToEnumeration();
    sim::PciRootBridge &root = bus.AddRootBridge(0);
    sim::PciFunction &port = bus.AddBridge(root, c.portDevice, 0, 2, Spec(0x06, 0x04, 0x00));
    nvme = &bus.AddFunction(port, 0, 0, Spec(0x01, 0x08, 0x02));
    bus.AddFunction(root, 5, 0, Spec(0x01, 0x06, 0x01));  // SATA, skipped by the list too
    ASSERT_EQ(bus.Publish(), EFI_SUCCESS);
    ASSERT_EQ(busDriver.Install(), EFI_SUCCESS);
    ASSERT_EQ(devices.Install(), EFI_SUCCESS);
  }

  std::vector<std::string> Started() const {
    std::vector<std::string> out;
    for (const sim::DeviceInitStart &s : devices.Starts())
      out.push_back(s.path == sim::CopyDevicePath(nvme->DevicePath()) ? "nvme" : "other");
    return out;
  }

  sim::PciBusDriver busDriver{platform, platform.Pci()};
  sim::DeviceInitDriver devices{platform, {{0x01, 0xFF, 1000}}};
  sim::PciFunction *nvme = nullptr;
};

TEST_P(NvmeException, ConnectsTheListedNvmeOnlyBehindARootPort) {
  const NvmeCase &c = GetParam();
  RecordPreviousBoot();
  Bytes pchSetup(2063, 0);
  pchSetup[73] = c.pchSetup73;
  pchSetup[144] = c.pchSetup144;
  PutVariable(u"PchSetup", kPchSetupGuid, 7, pchSetup);
  std::vector<UINT8> skip = {0x01, 0x08, 0x01, 0x06};
  policy.Policy().SkipClassList = skip.data();
  policy.Policy().SkipClassListSize = skip.size();
  RunStep(3);  // the early snapshot: no PCI function exists yet
  RunStep(8);  // the root bridge connected: the bus driver finds the functions
  ASSERT_TRUE(devices.Starts().empty());
  RunFastPath();
  EXPECT_EQ(Started(), c.nvmeConnected ? std::vector<std::string>{"nvme"} : std::vector<std::string>{});
}

// Printed by name: the bytes of a case hold host pointers.
void PrintTo(const NvmeCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, NvmeException, testing::ValuesIn(kNvmeCases),
                         [](const testing::TestParamInfo<NvmeCase> &info) { return info.param.name; });

}  // namespace
