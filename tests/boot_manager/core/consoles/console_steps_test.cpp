// The connection steps on a simulated machine: PCI functions published by the simulator, bus
// drivers that create children as real ones do, and the console variables.
#include <memory>
#include <string>
#include <vector>

#include "boot_manager/core/consoles/boot_manager_policy.h"
#include "boot_manager/core/consoles/console_state.h"
#include "boot_manager/core/consoles/display_priority.h"
#include "boot_manager/core/consoles/pci_handles.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/console_ready.h"
#include "firmware_support/uefi/protocols/graphics_output.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/console/console_devices.h"
#include "platform_sim/console/console_splitter.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/devices/child_device_driver.h"
#include "platform_sim/devices/pci.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

DevicePathBytes Adr(UINT32 adr) {
  return DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, &adr, sizeof adr).Build();
}
DevicePathBytes Pnp(UINT16 product) {
  return DevicePathBuilder().Acpi(EISA_PNP_ID(product), 0).Build();
}
DevicePathBytes PathOf(const sim::PciFunction &f) {
  return sim::CopyDevicePath(f.DevicePath());
}
// Instances joined with end-of-instance nodes.
DevicePathBytes MultiInstance(const std::vector<DevicePathBytes> &instances) {
  DevicePathBytes out;
  for (size_t i = 0; i < instances.size(); ++i) {
    out.insert(out.end(), instances[i].begin(), instances[i].end() - 4);
    const UINT8 end[4] = {
        END_DEVICE_PATH_TYPE,
        i + 1 == instances.size() ? END_ENTIRE_DEVICE_PATH_SUBTYPE : END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};
    out.insert(out.end(), end, end + 4);
  }
  return out;
}

sim::PciFunctionSpec Spec(UINT8 baseClass, UINT8 subClass, UINT16 deviceId = 0x1234) {
  sim::PciFunctionSpec spec;
  spec.device_id = deviceId;
  spec.base_class = baseClass;
  spec.sub_class = subClass;
  return spec;
}

class ConsoleStepTest : public BootStepTest {
 protected:
  void BuildMachine() override {
    root = &platform.Pci().AddRootBridge(0);
    host = &platform.Pci().AddFunction(*root, 0, 0, Spec(0x06, 0x00, 0x4602));
    sim::PciFunctionSpec igpuSpec = Spec(0x03, 0x00);
    igpuSpec.supported_attributes |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
    igpuSpec.attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
    igpu = &platform.Pci().AddFunction(*root, 2, 0, igpuSpec);
    rootPort = &platform.Pci().AddBridge(*root, 1, 0, 1, Spec(0x06, 0x04));
    rootPortCard = &platform.Pci().AddFunction(*rootPort, 0, 0, Spec(0x03, 0x00));
    chipsetPort = &platform.Pci().AddBridge(*root, 0x1C, 0, 2, Spec(0x06, 0x04));
    chipsetCard = &platform.Pci().AddFunction(*chipsetPort, 0, 0, Spec(0x03, 0x02));
    lpc = &platform.Pci().AddFunction(*root, 0x1F, 0, Spec(0x06, 0x01));
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);

    gop = std::make_unique<sim::ChildDeviceDriver>(platform, "display");
    for (const sim::PciFunction *display : {igpu, rootPortCard, chipsetCard})
      gop->AddChild(PathOf(*display), Adr(1));
    ASSERT_EQ(gop->Install(), EFI_SUCCESS);

    isa = std::make_unique<sim::ChildDeviceDriver>(platform, "isa");
    isa->AddChild(PathOf(*lpc), Pnp(0x0303));
    if (floppyDrive) {
      isa->AddChild(PathOf(*lpc), Pnp(0x0604), {{&EFI_BLOCK_IO_PROTOCOL_GUID, &blockIo}});
    } else {
      isa->AddChild(PathOf(*lpc), Pnp(0x0604));
    }
    ASSERT_EQ(isa->Install(), EFI_SUCCESS);

    // The keyboard's own driver, reached only by a recursive connect of the keyboard.
    ps2 = std::make_unique<sim::ChildDeviceDriver>(platform, "ps2 keyboard");
    ps2->AddChild(sim::AppendDevicePath(PathOf(*lpc), Pnp(0x0303)), Adr(0));
    ASSERT_EQ(ps2->Install(), EFI_SUCCESS);
  }

  void SetSaSetupOrder(UINT8 order) {
    std::vector<UINT8> setup(kSaSetupReadSize, 0);
    setup[kSaSetupDisplayOrderOffset] = order;
    ASSERT_EQ(SetVariable(u"SaSetup", SaSetupGuid, kAttributes, setup), EFI_SUCCESS);
  }
  void SetHostBridge(UINT32 signature, UINT16 deviceId) {
    platform.Cpu().SetProcessorSignature(signature | 0x1);  // the stepping is masked away
    host->RawConfig()[2] = static_cast<UINT8>(deviceId);
    host->RawConfig()[3] = static_cast<UINT8>(deviceId >> 8);
  }

  bool floppyDrive = false;
  int blockIo = 0;
  sim::PciRootBridge *root = nullptr;
  sim::PciFunction *host = nullptr, *igpu = nullptr, *rootPort = nullptr, *rootPortCard = nullptr,
                   *chipsetPort = nullptr, *chipsetCard = nullptr, *lpc = nullptr;
  std::unique_ptr<sim::ChildDeviceDriver> gop, isa, ps2;
};

struct DisplayOrderCase {
  const char *name;
  int saSetupOrder;  // -1: no "SaSetup"
  UINT32 signature;
  UINT16 hostBridge;
  std::vector<const char *> order;  // "igpu", "root port card", "chipset card"
};

void PrintTo(const DisplayOrderCase &c, std::ostream *os) {
  *os << c.name;
}

class DisplayOrderTest : public ConsoleStepTest, public ::testing::WithParamInterface<DisplayOrderCase> {};

TEST_P(DisplayOrderTest, ConnectsDisplaysInThePlatformsOrder) {
  const DisplayOrderCase &c = GetParam();
  if (c.saSetupOrder >= 0) SetSaSetupOrder(static_cast<UINT8>(c.saSetupOrder));
  SetHostBridge(c.signature, c.hostBridge);
  RunStep(23);
  std::vector<const char *> order;
  for (const DevicePathBytes &parent : gop->StartedParents()) {
    if (parent == PathOf(*igpu)) order.push_back("igpu");
    if (parent == PathOf(*rootPortCard)) order.push_back("root port card");
    if (parent == PathOf(*chipsetCard)) order.push_back("chipset card");
  }
  std::vector<std::string> got(order.begin(), order.end()), want(c.order.begin(), c.order.end());
  EXPECT_EQ(got, want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayOrderTest,
    ::testing::Values(
        DisplayOrderCase{"root ports late", 2, 0x90670, 0x4610, {"chipset card", "root port card", "igpu"}},
        DisplayOrderCase{
            "root ports late, class 4", 2, 0xB0670, 0x1111, {"chipset card", "root port card", "igpu"}},
        // Class 2 counts only Pci(0x6,0x0): the card under Pci(0x1,0x0) is just another add-on.
        DisplayOrderCase{"class 2", 2, 0x906A0, 0x4602, {"root port card", "chipset card", "igpu"}},
        DisplayOrderCase{"default order", 0, 0x90670, 0x4610, {"root port card", "chipset card", "igpu"}},
        DisplayOrderCase{"no SaSetup", -1, 0x90670, 0x4610, {}}),
    [](const auto &info) {
      std::string name = info.param.name;
      for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(ConsoleStepTest, ConOutInstanceThatCannotBeResolvedDoesNotStopTheNext) {
  const DevicePathBytes missing =
      DevicePathBuilder().PciRoot(0).Pci(9, 0).Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, "\1\0\0\0", 4).Build();
  const DevicePathBytes igpuOutput = sim::AppendDevicePath(PathOf(*igpu), Adr(1));
  ASSERT_EQ(
      SetVariable(u"ConOut", EFI_GLOBAL_VARIABLE_GUID, kAttributes, MultiInstance({missing, igpuOutput})),
      EFI_SUCCESS);
  RunStep(24);
  EXPECT_EQ(gop->Created(), std::vector<DevicePathBytes>{igpuOutput});
}

TEST_F(ConsoleStepTest, ConsoleVariableThatIsNoValidPathConnectsNothing) {
  DevicePathBytes cut = sim::AppendDevicePath(PathOf(*igpu), Adr(1));
  cut.pop_back();  // the end node one byte short
  ASSERT_EQ(SetVariable(u"ConIn", EFI_GLOBAL_VARIABLE_GUID, kAttributes, cut), EFI_SUCCESS);
  RunStep(30);
  EXPECT_TRUE(gop->Created().empty());
}

// A driver that claims the controller and starts without creating the child asked for.
struct StuckDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;
  EFI_HANDLE controller;
  int starts;
};
StuckDriver *gStuck = nullptr;
EFI_STATUS EFIAPI StuckSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
  return Controller == gStuck->controller ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StuckStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  ++gStuck->starts;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StuckStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  return EFI_SUCCESS;
}

TEST_F(ConsoleStepTest, PathThatMakesNoProgressIsGivenUpAfterOneRepetition) {
  StuckDriver stuck{
      {StuckSupported, StuckStart, StuckStop, 0x100, nullptr, nullptr}, chipsetCard->Handle(), 0};
  gStuck = &stuck;
  stuck.binding.DriverBindingHandle = InstallOnNewHandle(EFI_DRIVER_BINDING_PROTOCOL_GUID, &stuck.binding);
  const DevicePathBytes output = sim::AppendDevicePath(PathOf(*chipsetCard), Adr(5));
  ASSERT_EQ(SetVariable(u"ConOut", EFI_GLOBAL_VARIABLE_GUID, kAttributes, output), EFI_SUCCESS);
  RunStep(24);
  EXPECT_EQ(stuck.starts, 1);
  ASSERT_EQ(bs->UninstallProtocolInterface(stuck.binding.DriverBindingHandle,
                                           &EFI_DRIVER_BINDING_PROTOCOL_GUID, &stuck.binding),
            EFI_SUCCESS);
}

struct FloppyCase {
  bool drive;
  bool controllerRemains;
};

void PrintTo(const FloppyCase &c, std::ostream *os) {
  *os << (c.drive ? "WithDrive" : "WithoutDrive");
}

class FloppyRuleTest : public ConsoleStepTest, public ::testing::WithParamInterface<FloppyCase> {
 protected:
  void BuildMachine() override {
    floppyDrive = GetParam().drive;
    ConsoleStepTest::BuildMachine();
  }
};

TEST_P(FloppyRuleTest, KeyboardBehindTheBridgeAndAFloppyControllerOnlyWithADrive) {
  const DevicePathBytes keyboard = sim::AppendDevicePath(PathOf(*lpc), Pnp(0x0303));
  const DevicePathBytes floppy = sim::AppendDevicePath(PathOf(*lpc), Pnp(0x0604));
  RunStep(27);
  EXPECT_NE(isa->ChildHandle(keyboard), nullptr);
  EXPECT_EQ(ps2->Created().size(), 1u) << "the keyboard itself is connected recursively";
  EXPECT_EQ(gConsoles.LpcBridgeHandle, lpc->Handle());
  RunStep(33);
  EXPECT_NE(isa->ChildHandle(keyboard), nullptr);
  EXPECT_EQ(isa->ChildHandle(floppy) != nullptr, GetParam().controllerRemains);
}

INSTANTIATE_TEST_SUITE_P(Drives, FloppyRuleTest,
                         ::testing::Values(FloppyCase{false, false}, FloppyCase{true, true}));

TEST_F(ConsoleStepTest, WithoutAnIsaBridgeStepThirtyThreeOnlyConnects) {
  RunStep(33);  // step 27 did not run: no bridge remembered, no floppy rule
  const DevicePathBytes floppy = sim::AppendDevicePath(PathOf(*lpc), Pnp(0x0604));
  EXPECT_NE(isa->ChildHandle(floppy), nullptr);
  EXPECT_EQ(gop->Created().size(), 3u) << "every display connected recursively";
}

struct SyncCase {
  const char *name;
  bool conOutDev, conInDev, errOutDev;
};

void PrintTo(const SyncCase &c, std::ostream *os) {
  *os << c.name;
}

class SyncConsoleTest : public BootStepTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncConsoleTest, StoredConsolesFollowTheDevicesInUse) {
  const SyncCase &c = GetParam();
  const std::vector<UINT8> out = DevicePathBuilder().PciRoot(0).Pci(2, 0).Build();
  const std::vector<UINT8> in = DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(1, 0).Build();
  const std::vector<UINT8> err = DevicePathBuilder().PciRoot(0).Pci(0x1F, 0).Build();
  const std::vector<UINT8> stale = DevicePathBuilder().PciRoot(0).Pci(9, 9).Build();
  constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  for (const char16_t *name : {u"ConOut", u"ConIn", u"ErrOut"})
    ASSERT_EQ(SetVariable(name, EFI_GLOBAL_VARIABLE_GUID, kAttributes, stale), EFI_SUCCESS);
  if (c.conOutDev)
    ASSERT_EQ(SetVariable(u"ConOutDev", EFI_GLOBAL_VARIABLE_GUID, kVolatile, out), EFI_SUCCESS);
  if (c.conInDev) ASSERT_EQ(SetVariable(u"ConInDev", EFI_GLOBAL_VARIABLE_GUID, kVolatile, in), EFI_SUCCESS);
  if (c.errOutDev)
    ASSERT_EQ(SetVariable(u"ErrOutDev", EFI_GLOBAL_VARIABLE_GUID, kVolatile, err), EFI_SUCCESS);

  RunStep(36);

  auto value = [&](const char16_t *name, UINT32 expectedAttributes) {
    UINT32 attributes = 0;
    std::vector<UINT8> data;
    if (GetVariable(name, EFI_GLOBAL_VARIABLE_GUID, &attributes, &data) != EFI_SUCCESS)
      return std::vector<UINT8>{};
    EXPECT_EQ(attributes, expectedAttributes) << c.name << " " << std::u16string(name).size();
    return data;
  };
  EXPECT_EQ(value(u"ConOut", kAttributes), c.conOutDev ? out : stale) << c.name;
  EXPECT_EQ(value(u"ConIn", kAttributes), c.conInDev ? in : stale) << c.name;
  const std::vector<UINT8> errors = c.errOutDev ? err : c.conOutDev ? out : std::vector<UINT8>{};
  EXPECT_EQ(value(u"ErrOutDev", kVolatile), errors) << c.name;
  EXPECT_EQ(value(u"ErrOut", kAttributes), errors.empty() ? stale : errors) << c.name;
  // Both markers are there now, whatever the variables said.
  EXPECT_TRUE(HasProtocol(ConOutReadyGuid));
  EXPECT_TRUE(HasProtocol(ConInReadyGuid));
}

INSTANTIATE_TEST_SUITE_P(Variables, SyncConsoleTest,
                         ::testing::Values(SyncCase{"all present", true, true, true},
                                           SyncCase{"no ErrOutDev", true, true, false},
                                           SyncCase{"only ConInDev", false, true, false},
                                           SyncCase{"none", false, false, false}),
                         [](const auto &info) {
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(BootStepTest, ReadyMarkerWaitsForTheDevicesVariableAndIsInstalledOnce) {
  RunStep(25);
  EXPECT_FALSE(HasProtocol(ConOutReadyGuid));
  const std::vector<UINT8> out = DevicePathBuilder().PciRoot(0).Pci(2, 0).Build();
  ASSERT_EQ(SetVariable(u"ConOutDev", EFI_GLOBAL_VARIABLE_GUID, 6, out), EFI_SUCCESS);
  RunStep(25);
  RunStep(25);
  void *iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(driverImage, &ConOutReadyGuid, &iface), EFI_SUCCESS) << "on the image handle";
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &ConOutReadyGuid, nullptr, &count, &handles), EFI_SUCCESS);
  bs->FreePool(handles);
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(HasProtocol(ConInReadyGuid)) << "ConInDev does not exist";
}

TEST_F(ConsoleStepTest, PciHandlesByClassKeepsHandleOrder) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  EXPECT_EQ(PciHandlesByClass(0x06, 0x04, &count, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(PciHandlesByClass(0x06, 0x04, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(handles[0], rootPort->Handle());
  EXPECT_EQ(handles[1], chipsetPort->Handle());
  bs->FreePool(handles);
  EXPECT_EQ(PciHandlesByClass(0x03, 0x02, &count, &handles), EFI_SUCCESS) << "the subclass counts";
  bs->FreePool(handles);
  EXPECT_EQ(PciHandlesByClass(0x0C, 0x03, &count, &handles), EFI_NOT_FOUND);
  EXPECT_EQ(handles, nullptr);
}

TEST_F(ConsoleStepTest, PolicyProtocolRefusesARaisedTplAndConnectsByClass) {
  const DevicePathBytes igpuOutput = sim::AppendDevicePath(PathOf(*igpu), Adr(1));
  ASSERT_EQ(SetVariable(u"ConOut", EFI_GLOBAL_VARIABLE_GUID, kAttributes, igpuOutput), EFI_SUCCESS);
  EFI_BOOT_MANAGER_POLICY_PROTOCOL *policy = &gBootManagerPolicyProtocol;
  EXPECT_EQ(policy->Revision, 0x10001u);

  const EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(policy->ConnectDeviceClass(policy, const_cast<EFI_GUID *>(&EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID)),
            EFI_UNSUPPORTED);
  EXPECT_EQ(policy->ConnectDevicePath(policy, nullptr, TRUE), EFI_UNSUPPORTED);
  bs->RestoreTPL(old);
  EXPECT_TRUE(gop->Created().empty());

  EXPECT_EQ(policy->ConnectDeviceClass(policy, const_cast<EFI_GUID *>(&EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID)),
            EFI_SUCCESS);
  EXPECT_EQ(gop->Created(), std::vector<DevicePathBytes>{igpuOutput});
  EXPECT_EQ(policy->ConnectDeviceClass(policy, const_cast<EFI_GUID *>(&EFI_BOOT_MANAGER_POLICY_NETWORK_GUID)),
            EFI_NOT_FOUND)
      << "no network controller";
  EXPECT_EQ(policy->ConnectDeviceClass(policy, const_cast<EFI_GUID *>(&ConOutReadyGuid)), EFI_NOT_FOUND);

  DevicePathBytes chipsetOutput = sim::AppendDevicePath(PathOf(*chipsetCard), Adr(1));
  // The child is created; the result is that of connecting the child itself, which no driver takes.
  EXPECT_EQ(policy->ConnectDevicePath(policy, sim::AsDevicePath(chipsetOutput), FALSE), EFI_NOT_FOUND);
  EXPECT_NE(gop->ChildHandle(chipsetOutput), nullptr);
  DevicePathBytes nowhere = sim::AppendDevicePath(PathOf(*chipsetCard), Adr(9));
  EXPECT_EQ(policy->ConnectDevicePath(policy, sim::AsDevicePath(nowhere), FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(gop->ChildHandle(nowhere), nullptr);
  EXPECT_EQ(policy->ConnectDevicePath(policy, nullptr, TRUE), EFI_SUCCESS) << "NULL connects everything";
  EXPECT_EQ(gop->Created().size(), 3u);
}

TEST_F(ConsoleStepTest, EnterBootFlowInstallsThePolicyProtocol) {
  EXPECT_EQ(Locate<EFI_BOOT_MANAGER_POLICY_PROTOCOL>(EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID), nullptr);
  RunStep(75);
  EXPECT_EQ(Locate<EFI_BOOT_MANAGER_POLICY_PROTOCOL>(EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID),
            &gBootManagerPolicyProtocol);
}

TEST_F(ConsoleStepTest, RootBridgesAreConnectedWithoutRecursion) {
  RunSteps(8, 8);
  EXPECT_TRUE(gop->Created().empty()) << "only the root bridge's own driver may start";
}

}  // namespace

namespace {

// The whole console sequence on a machine whose display driver gives its output child graphics
// and text output and whose ISA driver gives the keyboard text input, with the simulator's
// console splitter producing "ConOutDev" and "ConInDev" as devices appear.
class ConsoleSequenceTest : public BootStepTest {
 protected:
  void BuildMachine() override {
    ASSERT_EQ(splitter.Attach(), EFI_SUCCESS);
    sim::PciRootBridge &root = platform.Pci().AddRootBridge(0);
    igpu = &platform.Pci().AddFunction(root, 2, 0, Spec(0x03, 0x00));
    lpc = &platform.Pci().AddFunction(root, 0x1F, 0, Spec(0x06, 0x01));
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);
    display.AddChild(PathOf(*igpu), Adr(1),
                     {{&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, graphics.Protocol()},
                      {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, text.Protocol()}});
    isa.AddChild(PathOf(*lpc), Pnp(0x0303), {{&EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, keyboard.Protocol()}});
    ASSERT_EQ(display.Install(), EFI_SUCCESS);
    ASSERT_EQ(isa.Install(), EFI_SUCCESS);
    // Last boot's consoles: the display output, and a USB keyboard that is gone now.
    output = sim::AppendDevicePath(PathOf(*igpu), Adr(1));
    ASSERT_EQ(SetVariable(u"ConOut", EFI_GLOBAL_VARIABLE_GUID, kAttributes, output), EFI_SUCCESS);
    ASSERT_EQ(SetVariable(u"ConIn", EFI_GLOBAL_VARIABLE_GUID, kAttributes,
                          DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).Build()),
              EFI_SUCCESS);
  }
  DevicePathBytes Read(const char16_t *name) {
    UINT32 attributes = 0;
    std::vector<UINT8> data;
    GetVariable(name, EFI_GLOBAL_VARIABLE_GUID, &attributes, &data);
    return data;
  }

  sim::ConsoleSplitter splitter{platform};
  sim::TextOutputDevice text;
  sim::GraphicsOutputDevice graphics;
  sim::TextInputDevice keyboard{platform};
  sim::ChildDeviceDriver display{platform, "display"}, isa{platform, "isa"};
  sim::PciFunction *igpu = nullptr, *lpc = nullptr;
  DevicePathBytes output;
};

TEST_F(ConsoleSequenceTest, ConsolesComeUpInOrderAndTheStoredVariablesFollowTheDevices) {
  RunSteps(21, 25);
  EXPECT_EQ(Read(u"ConOutDev"), output);
  EXPECT_TRUE(HasProtocol(ConOutReadyGuid));
  EXPECT_FALSE(HasProtocol(ConInReadyGuid));

  RunSteps(26, 31);
  const DevicePathBytes keyboardPath = sim::AppendDevicePath(PathOf(*lpc), Pnp(0x0303));
  EXPECT_EQ(Read(u"ConInDev"), keyboardPath) << "the PS/2 keyboard, not the stored USB one";
  EXPECT_TRUE(HasProtocol(ConInReadyGuid));

  RunStep(36);
  EXPECT_EQ(Read(u"ConOut"), output);
  EXPECT_EQ(Read(u"ConIn"), keyboardPath);
  EXPECT_EQ(Read(u"ErrOut"), output);

  EFI_SYSTEM_TABLE *system = platform.SystemTable();
  system->ConOut->OutputString(system->ConOut, u"Press any key");
  EXPECT_EQ(text.Screen().Dump(), std::vector<std::string>{"Press any key"});
}

}  // namespace
