// The platform's connect policies on a simulated machine: which PCI functions and vendor devices
// each step connects, the RAID controllers released from their driver, and the handle snapshots
// with their owner.
#include <memory>
#include <string>
#include <vector>

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/connect_policies/vendor_devices.h"
#include "firmware_support/uefi/protocols/vendor_device.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/devices/child_device_driver.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/devices/platform_controllers.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

DevicePathBytes Adr(UINT32 adr) {
  return DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, &adr, sizeof adr).Build();
}

sim::PciFunctionSpec Spec(UINT8 baseClass, UINT8 subClass, UINT16 vendorId = 0x8086, UINT8 progIf = 0) {
  sim::PciFunctionSpec spec;
  spec.vendor_id = vendorId;
  spec.device_id = 0x1234;
  spec.base_class = baseClass;
  spec.sub_class = subClass;
  spec.prog_if = progIf;
  return spec;
}

// PCI functions of the classes these steps pick, and a bus driver for each that records which
// ones were connected.
class PciConnectPolicyTest : public BootStepTest {
 protected:
  struct Function {
    const char *name;
    sim::PciFunctionSpec spec;
    sim::PciFunction *function = nullptr;
  };

  void BuildMachine() override {
    sim::PciRootBridge &root = platform.Pci().AddRootBridge(0);
    UINT8 device = 1;
    for (Function &f : functions) f.function = &platform.Pci().AddFunction(root, device++, 0, f.spec);
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);
    driver = std::make_unique<sim::ChildDeviceDriver>(platform, "pci children");
    for (Function &f : functions) driver->AddChild(sim::CopyDevicePath(f.function->DevicePath()), Adr(0));
    ASSERT_EQ(driver->Install(), EFI_SUCCESS);
  }

  std::vector<std::string> Connected() {
    std::vector<std::string> names;
    for (const DevicePathBytes &parent : driver->StartedParents())
      for (const Function &f : functions)
        if (parent == sim::CopyDevicePath(f.function->DevicePath())) names.push_back(f.name);
    return names;
  }

  std::vector<Function> functions = {
      {"intel hda", Spec(0x04, 0x03)},          {"other hda", Spec(0x04, 0x03, 0x10EC)},
      {"intel audio", Spec(0x04, 0x01)},        {"xhci", Spec(0x0C, 0x03, 0x8086, 0x30)},
      {"ehci", Spec(0x0C, 0x03, 0x8086, 0x20)}, {"thunderbolt", Spec(0x0C, 0x0A)},
      {"serial bus smbus", Spec(0x0C, 0x05)},
  };
  std::unique_ptr<sim::ChildDeviceDriver> driver;
};

TEST_F(PciConnectPolicyTest, HdAudioStepConnectsOnlyIntelsHdAudioControllers) {
  RunStep(22);
  EXPECT_EQ(Connected(), std::vector<std::string>{"intel hda"});
}

TEST_F(PciConnectPolicyTest, UsbHostStepConnectsEveryUsbHostControllerWhateverItsInterface) {
  RunStep(29);
  EXPECT_EQ(Connected(), (std::vector<std::string>{"xhci", "ehci"}));
}

// --- Vendor devices --------------------------------------------------------------------------

constexpr EFI_GUID kOtherVendorGuid =
    FW_GUID(0x12345678, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44);

struct VendorDevice {
  const char *name;
  const EFI_GUID *guid;
  size_t dataSize;  // vendor data after the GUID
  bool withProtocol;
  bool connected;
  bool flagged;
};

class VendorDeviceTest : public BootStepTest {
 protected:
  void BuildMachine() override {
    driver = std::make_unique<sim::ChildDeviceDriver>(platform, "vendor devices");
    for (const VendorDevice &d : kDevices) {
      devices.push_back(std::make_unique<sim::VendorDevice>(platform, *d.guid, d.dataSize, d.withProtocol));
      // The driver knows the device by its path as it is once flagged: a device flagged only
      // after its connect is not started.
      driver->AddChild(Flagged(devices.back()->OriginalPath(), d.flagged), Adr(0));
    }
    ASSERT_EQ(driver->Install(), EFI_SUCCESS);
  }

  // The flag's place: byte 40 of the path, byte 20 of the vendor data after the GUID.
  static constexpr size_t kFlagOffset = 40;
  static DevicePathBytes Flagged(DevicePathBytes path, bool flagged) {
    if (flagged) path[kFlagOffset] = 1;
    return path;
  }

  static constexpr VendorDevice kDevices[] = {
      {"flag room", &VendorDeviceNodeGuid, 24, true, true, true},
      // Ends before the flag byte: connected, but nothing written past its node (the path's buffer
      // is exactly its size, so such a write is a heap overflow).
      {"short node", &VendorDeviceNodeGuid, 4, true, true, false},
      {"other vendor", &kOtherVendorGuid, 24, true, false, false},
      {"no protocol", &VendorDeviceNodeGuid, 24, false, false, false},
  };
  std::vector<std::unique_ptr<sim::VendorDevice>> devices;
  std::unique_ptr<sim::ChildDeviceDriver> driver;
};

TEST_F(VendorDeviceTest, FlagsTheNodesThatHoldTheFlagAndConnectsThePlatformsVendorDevices) {
  RunStep(28);
  for (size_t i = 0; i < std::size(kDevices); ++i) {
    const VendorDevice &d = kDevices[i];
    const DevicePathBytes path = devices[i]->Path();
    bool connected = false;
    for (const DevicePathBytes &parent : driver->StartedParents()) connected |= parent == path;
    EXPECT_EQ(connected, d.connected) << d.name;
    // Only the flag byte may have changed.
    EXPECT_EQ(path, Flagged(devices[i]->OriginalPath(), d.flagged)) << d.name;
  }
}

TEST(MarkVendorDeviceNode, NeedsTheWholeGuidBeforeItComparesIt) {
  // A vendor node whose length covers only part of the GUID: not the platform's device.
  DevicePathBytes path = DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, VendorDeviceNodeGuid).Build();
  path[2] = 12;
  EXPECT_FALSE(MarkVendorDeviceNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data())));
  EXPECT_FALSE(MarkVendorDeviceNode(nullptr));
}

// --- RAID driver blocking ----------------------------------------------------------------------

// A RAID driver as real ones are written: Supported tries its BY_DRIVER open of the controller's
// device path, Start takes it and keeps it.
struct RaidDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;
  EFI_BOOT_SERVICES *bs;
  EFI_HANDLE controller;
  int starts;
};
RaidDriver *gRaid = nullptr;
EFI_STATUS EFIAPI RaidSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *) {
  if (Controller != gRaid->controller) return EFI_UNSUPPORTED;
  void *path = nullptr;
  EFI_STATUS status =
      gRaid->bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path, This->DriverBindingHandle,
                              Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  gRaid->bs->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RaidStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  void *path = nullptr;
  EFI_STATUS status =
      gRaid->bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path, This->DriverBindingHandle,
                              Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  ++gRaid->starts;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RaidStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  return gRaid->bs->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle,
                                  Controller);
}

struct RaidCase {
  const char *name;
  std::vector<UINT8> blockingStatus;  // empty: no variable
  int startsAfterStep;
};

void PrintTo(const RaidCase &c, std::ostream *os) {
  *os << c.name;
}

class RaidBlockingTest : public BootStepTest, public ::testing::WithParamInterface<RaidCase> {
 protected:
  void BuildMachine() override {
    sim::PciRootBridge &root = platform.Pci().AddRootBridge(0);
    raid = &platform.Pci().AddFunction(root, 0x17, 0, sim::RaidFunctionSpec());
    ahci = &platform.Pci().AddFunction(root, 0x18, 0, Spec(0x01, 0x06));
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);
    driver = {{RaidSupported, RaidStart, RaidStop, 0x10, nullptr, nullptr}, bs, raid->Handle(), 0};
    gRaid = &driver;
    driver.binding.DriverBindingHandle =
        InstallOnNewHandle(EFI_DRIVER_BINDING_PROTOCOL_GUID, &driver.binding);
    ASSERT_EQ(bs->ConnectController(raid->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(driver.starts, 1);
  }
  RaidDriver driver{};
  sim::PciFunction *raid = nullptr, *ahci = nullptr;
};

TEST_P(RaidBlockingTest, ReleasesTheRaidDriversOpenOnlyWhenThePlatformAsks) {
  const RaidCase &c = GetParam();
  if (!c.blockingStatus.empty())
    ASSERT_EQ(SetVariable(u"RaidDriverBlockingStatus", VendorGlobalGuid, 7, c.blockingStatus), EFI_SUCCESS);
  RunStep(37);
  EXPECT_EQ(driver.starts, c.startsAfterStep);
  // The driver holds the controller again (or still): one BY_DRIVER open, its own.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(raid->Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, &entries, &count),
            EFI_SUCCESS);
  int byDriver = 0;
  for (UINTN i = 0; i < count; ++i)
    if (entries[i].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER &&
        entries[i].AgentHandle == driver.binding.DriverBindingHandle)
      ++byDriver;
  bs->FreePool(entries);
  EXPECT_EQ(byDriver, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RaidBlockingTest,
                         ::testing::Values(RaidCase{"blocking", {1}, 2}, RaidCase{"not asked", {0}, 1},
                                           RaidCase{"no variable", {}, 1},
                                           // Not one byte: the read fails and nothing changes.
                                           RaidCase{"two bytes", {1, 0}, 1}),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// --- Snapshots -----------------------------------------------------------------------------------

class HandleSnapshotTest : public BootStepTest {};

TEST_F(HandleSnapshotTest, EarlySnapshotSeesHandlesCreatedAfterTheFirstAndTheFastPathTakesItOver) {
  RunStep(2);
  int marker = 0;
  EFI_HANDLE created = InstallOnNewHandle(VendorDeviceProtocolGuid, &marker);
  RunStep(3);
  const HandleSnapshot all = gConnectPolicies.AllHandlesSnapshot;
  const HandleSnapshot early = gConnectPolicies.EarlyHandleSnapshot;
  ASSERT_EQ(early.Count, all.Count + 1);
  EXPECT_EQ(std::vector<EFI_HANDLE>(early.Handles, early.Handles + all.Count),
            std::vector<EFI_HANDLE>(all.Handles, all.Handles + all.Count));
  EXPECT_EQ(early.Handles[all.Count], created);

  const HandleSnapshot taken = TakeEarlyHandleSnapshot();
  EXPECT_EQ(taken.Handles, early.Handles);
  EXPECT_EQ(gConnectPolicies.EarlyHandleSnapshot.Handles, nullptr);
  bs->FreePool(taken.Handles);  // the taker's to free
}

TEST_F(HandleSnapshotTest, TheFastBootDecisionFreesBothSnapshotsWhicheverPathItTakes) {
  RunSteps(2, 3);
  ASSERT_NE(gConnectPolicies.AllHandlesSnapshot.Handles, nullptr);
  ASSERT_NE(gConnectPolicies.EarlyHandleSnapshot.Handles, nullptr);
  RunStep(20);
  EXPECT_EQ(gConnectPolicies.AllHandlesSnapshot.Handles, nullptr);
  EXPECT_EQ(gConnectPolicies.EarlyHandleSnapshot.Handles, nullptr);
  EXPECT_EQ(gConnectPolicies.EarlyHandleSnapshot.Count, 0u);
  // The fixture's TearDown finds no pool block of either left behind.
}

}  // namespace
