// The console and display hooks on a simulated machine: PCI displays and USB host controllers
// whose bus drivers create children as real ones do, the platform's GOP, trusted-device,
// trusted-console and TDS protocols, and the PCD database.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot_manager/core/variables/setup_variable.h"
#include "boot_manager/platform/display/display_guids.h"
#include "boot_manager/platform/display/display_state.h"
#include "boot_manager/platform/display/platform_pcd.h"
#include "firmware_support/uefi/protocols/gop_platform.h"
#include "firmware_support/uefi/protocols/graphics_output.h"
#include "firmware_support/uefi/protocols/simple_text_input_ex.h"
#include "firmware_support/uefi/protocols/tds.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/boot/table_crc_check.h"
#include "platform_sim/console/console_devices.h"
#include "platform_sim/console/text_input_ex_device.h"
#include "platform_sim/console/trusted_console_provider.h"
#include "platform_sim/devices/child_device_driver.h"
#include "platform_sim/devices/gop_platform.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/devices/platform_phase_service.h"
#include "platform_sim/devices/trusted_device.h"
#include "platform_sim/dxe/dxe_services.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/measured_boot/measured_boot.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

constexpr UINT32 kNvAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The rest of platformInfo is zero, so finding 0x5A in the recorded calls shows that the hook
// passed on the byte at kPlatformInfoPhaseByte.
constexpr UINT8 kPlatformInfoByte = 0x5A;
// Where "Setup" keeps the GOP level, and how much of it is read.
constexpr size_t kSetupSize = 3248;
// Must agree with the constant of the same name in display_rules_test.cpp. The four bytes are
// unaligned, so the tests copy the level with memcpy.
constexpr size_t kGopLevelAt = 3215;

// A path of one 8-byte address node and the end node. It serves both as the part a driver appends
// for a child and as the remaining path that selects one child in Connect.
DevicePathBytes Adr(UINT32 adr) {
  return DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, &adr, sizeof adr).Build();
}
DevicePathBytes PathOf(const sim::PciFunction &f) {
  return sim::CopyDevicePath(f.DevicePath());
}
DevicePathBytes UsbKeyboardClass() {
  const UINT8 payload[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x01};
  return DevicePathBuilder().Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, payload, sizeof payload).Build();
}
// The separator goes only between instances; Build closes the last one with the end node. A single
// instance therefore comes out as a plain path.
DevicePathBytes MultiInstance(const std::vector<DevicePathBytes> &instances) {
  DevicePathBuilder b;
  for (size_t i = 0; i < instances.size(); ++i) {
    if (i > 0) b.EndInstance();
    b.Append(instances[i]);
  }
  return b.Build();
}
// The class codes decide how the hooks see a function: 03/00 is a display controller, 0C/03 a USB
// host controller and 02/00 a network controller.
sim::PciFunctionSpec Spec(UINT8 baseClass, UINT8 subClass) {
  sim::PciFunctionSpec spec;
  spec.base_class = baseClass;
  spec.sub_class = subClass;
  return spec;
}

// Fixture with a machine on which no driver has been started yet. Tests store variables and
// install platform protocols first, run boot steps by number, and then read from the drivers'
// Created lists which children the hooks brought up and in what order.
class DisplayHookTest : public BootStepTest {
 protected:
  void BuildMachine() override {
    if (withPlatformInfo) {
      platformInfo[kPlatformInfoPhaseByte] = kPlatformInfoByte;
      InstallOnNewHandle(PlatformInfoProtocolGuid, platformInfo.data());
    }
    // The HOBs have to be added before the list is published, so a derived fixture gets its chance
    // here and not in the test body.
    AddHobs(platform.Hobs());
    ASSERT_EQ(platform.PublishHobList(), EFI_SUCCESS);

    sim::PciRootBridge &root = platform.Pci().AddRootBridge(0);
    // Device 2 function 0 and device 0x14 function 0 lie on the static trusted paths. The card at
    // device 1 and the second USB controller at 0x0D are their untrusted counterparts, and the
    // network function is neither display nor USB.
    igpu = &platform.Pci().AddFunction(root, 2, 0, Spec(0x03, 0x00));
    card = &platform.Pci().AddFunction(root, 1, 0, Spec(0x03, 0x00));
    xhci = &platform.Pci().AddFunction(root, 0x14, 0, Spec(0x0C, 0x03));
    xhci2 = &platform.Pci().AddFunction(root, 0x0D, 0, Spec(0x0C, 0x03));
    nic = &platform.Pci().AddFunction(root, 0x1F, 6, Spec(0x02, 0x00));
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);

    display = std::make_unique<sim::ChildDeviceDriver>(platform, "display");
    // Addresses 1 to 3 map to outputs 0 to 2. The graphics output protocol sits on the children,
    // not on the controller, so it can be found only once the driver has created them.
    for (UINT32 adr = 1; adr <= 3; ++adr)
      display->AddChild(PathOf(*igpu), Adr(adr),
                        {{&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, outputs[adr - 1].Protocol()}});
    display->AddChild(PathOf(*card), Adr(1), {{&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, cardOutput.Protocol()}});
    ASSERT_EQ(display->Install(), EFI_SUCCESS);

    usb = std::make_unique<sim::ChildDeviceDriver>(platform, "usb");
    // Both host controllers get a child with the same class node, so a connect by class path can
    // show up on each of them.
    for (const sim::PciFunction *host : {xhci, xhci2}) usb->AddChild(PathOf(*host), UsbKeyboardClass());
    ASSERT_EQ(usb->Install(), EFI_SUCCESS);
    keyboard = std::make_unique<sim::ChildDeviceDriver>(platform, "usb keyboard");
    // This child sits one level below the one the USB driver creates on xhci. Only a recursive
    // connect reaches it, so an empty Created list here proves that a connect was not recursive.
    keyboard->AddChild(sim::AppendDevicePath(PathOf(*xhci), UsbKeyboardClass()), Adr(0));
    ASSERT_EQ(keyboard->Install(), EFI_SUCCESS);

    network = std::make_unique<sim::ChildDeviceDriver>(platform, "network");
    // Its children use the same kind of address node as the display outputs. If a Start hook were
    // put on this driver by mistake, the stored display output would change which of them appear.
    network->AddChild(PathOf(*nic), Adr(1));
    network->AddChild(PathOf(*nic), Adr(2));
    network->AddChild(PathOf(*nic), Adr(3));
    ASSERT_EQ(network->Install(), EFI_SUCCESS);
  }
  // Called by BuildMachine just before the HOB list is published. The default adds none, so the
  // platform level and the service request are absent unless a fixture overrides it.
  virtual void AddHobs(sim::HobBuilder &) {}

  DevicePathBytes Output(const sim::PciFunction &f, UINT32 adr) {
    return sim::AppendDevicePath(PathOf(f), Adr(adr));
  }
  void SetConsole(const char16_t *name, const DevicePathBytes &value) {
    ASSERT_EQ(SetVariable(name, EFI_GLOBAL_VARIABLE_GUID, kNvAttributes, value), EFI_SUCCESS);
  }
  // The bytes are stored as given, without a check of the path, so tests can also store malformed
  // values.
  void SetGopOutputDp(const DevicePathBytes &value) {
    ASSERT_EQ(SetVariable(u"OrvGopOutputDp", GopOutputDpGuid, kNvAttributes, value), EFI_SUCCESS);
  }
  bool HasGopOutputDp() {
    UINT32 attributes = 0;
    std::vector<UINT8> data;
    return GetVariable(u"OrvGopOutputDp", GopOutputDpGuid, &attributes, &data) == EFI_SUCCESS;
  }
  // Connects the controller as a connect of some console would, without the boot manager.
  EFI_STATUS Connect(const sim::PciFunction &f, const DevicePathBytes *node = nullptr) {
    DevicePathBytes remaining = node != nullptr ? *node : DevicePathBytes{};
    // With a node, the simulated driver starts only that child; with null it starts all it has.
    // The final FALSE keeps the connect from going on to the children.
    return bs->ConnectController(f.Handle(), nullptr,
                                 node != nullptr ? sim::AsDevicePath(remaining) : nullptr, FALSE);
  }

  // Read once while the machine is built, so a derived fixture has to clear it before it calls the
  // base BuildMachine.
  bool withPlatformInfo = true;
  // This is the installed interface itself, not a copy of it, so it has to live as long as the
  // machine. As a fixture member it does.
  std::array<UINT8, kPlatformInfoCopySize> platformInfo{};
  std::array<sim::GraphicsOutputDevice, 3> outputs{
      sim::GraphicsOutputDevice(8, 8), sim::GraphicsOutputDevice(8, 8), sim::GraphicsOutputDevice(8, 8)};
  sim::GraphicsOutputDevice cardOutput{8, 8};
  // Constructing the model does not publish the PCD protocol; a test gets it only through
  // InstallPcd. The cases without PCD rely on this.
  sim::MeasuredBoot pcd{platform};
  sim::PciFunction *igpu = nullptr, *card = nullptr, *xhci = nullptr, *xhci2 = nullptr, *nic = nullptr;
  std::unique_ptr<sim::ChildDeviceDriver> display, usb, keyboard, network;
};

// --- Platform phases ----------------------------------------------------------------------------

struct Phase2Case {
  const char *name;
  int level;       // -1: no level HOB
  int skipPcd;     // -1: no PCD protocol
  int requestBit;  // -1: no request HOB
  bool service;
  size_t runs;
};

void PrintTo(const Phase2Case &c, std::ostream *os) {
  *os << c.name;
}

class PlatformPhase2Test : public DisplayHookTest, public ::testing::WithParamInterface<Phase2Case> {
 protected:
  void AddHobs(sim::HobBuilder &hobs) override {
    const Phase2Case &c = GetParam();
    // The level goes into byte 1, where the hook reads it. Byte 0 is zero, so reading the wrong
    // byte would look like level 0 and the service would not run.
    if (c.level >= 0)
      hobs.AddGuidHob(PlatformLevelHobGuid, std::vector<UINT8>{0x00, static_cast<UINT8>(c.level)});
    if (c.requestBit >= 0) {
      std::vector<UINT8> request(0x84, 0);
      // The high bits are set either way: a request bit of 0 stores 0xF0 and 1 stores 0xF1. Only
      // bit 0 may decide, so BitClear must not run the service although the byte is nonzero.
      request[0x80] = static_cast<UINT8>(c.requestBit | 0xF0);
      hobs.AddGuidHob(PlatformPhaseRequestHobGuid, request);
    }
  }
  static void EFIAPI CountSignal(EFI_EVENT, void *Context) { ++*static_cast<int *>(Context); }
};

// The service depends on several conditions, but the event group does not: it is expected to be
// signalled once in each case, even when the service is skipped or absent.
TEST_P(PlatformPhase2Test, CallsTheServiceOnlyWhenTheEarlyDataAskAndSignalsTheGroup) {
  const Phase2Case &c = GetParam();
  if (c.skipPcd >= 0)
    ASSERT_EQ(pcd.InstallPcd({{kPcdSkipPlatformPhaseService, c.skipPcd != 0}}), EFI_SUCCESS);
  // The model is created in each case, installed or not, so that Runs can be read afterwards and
  // gives 0 when there is no service.
  sim::PlatformPhaseServiceModel service(platform);
  if (c.service) ASSERT_EQ(service.Install(), EFI_SUCCESS);
  int signals = 0;
  EFI_EVENT group = nullptr;
  // The event has to join the group before the step runs, because a signal reaches only the events
  // that exist at that moment.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &signals,
                              &PlatformPhase2GroupGuid, &group),
            EFI_SUCCESS);
  RunStep(12);
  EXPECT_EQ(service.Runs(), c.runs);
  EXPECT_EQ(signals, 1);
  // The event's context points at the local counter, so it is closed before the counter goes out
  // of scope.
  bs->CloseEvent(group);
}

// Asked meets all conditions: skip PCD false, level 2, bit 0 set and the service present. Each
// other case changes just one of them and expects no run. A missing PCD protocol counts like a set
// skip flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformPhase2Test,
    ::testing::Values(Phase2Case{"Asked", 2, 0, 1, true, 1}, Phase2Case{"PcdSkips", 2, 1, 1, true, 0},
                      Phase2Case{"NoPcd", 2, -1, 1, true, 0}, Phase2Case{"LevelZero", 0, 0, 1, true, 0},
                      Phase2Case{"NoLevelHob", -1, 0, 1, true, 0}, Phase2Case{"BitClear", 2, 0, 0, true, 0},
                      Phase2Case{"NoRequestHob", 2, 0, -1, true, 0},
                      Phase2Case{"NoService", 2, 0, 1, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DisplayHookTest, PhaseSixAnnouncesItselfWithANullInterface) {
  RunStep(7);  // phase 0: nothing to see
  EXPECT_FALSE(HasProtocol(PlatformPhase6ProtocolGuid));
  RunStep(32);
  // Starts out pointing at itself, so it is not null. Only a null written by LocateProtocol can
  // make the last check pass.
  void *iface = &iface;
  ASSERT_EQ(bs->LocateProtocol(&PlatformPhase6ProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, nullptr);
}

// --- Trusted-device support (step 16) -----------------------------------------------------------

struct SupportCase {
  const char *name;
  // What the trusted-device protocol answers to the configure call. The answer decides whether
  // support is announced.
  EFI_STATUS configureResult;
  bool supported;
};

void PrintTo(const SupportCase &c, std::ostream *os) {
  *os << c.name;
}

class TrustedDeviceSupportTest : public DisplayHookTest, public ::testing::WithParamInterface<SupportCase> {};

TEST_P(TrustedDeviceSupportTest, ConfiguresThePlatformAndPublishesTheSupport) {
  const SupportCase &c = GetParam();
  ASSERT_EQ(pcd.InstallPcd(), EFI_SUCCESS);
  // The false means the platform asks for no trusted consoles, so step 16 is observed here without
  // any console connects.
  sim::TrustedDeviceModel trusted(platform, false, c.configureResult);
  ASSERT_EQ(trusted.Install(), EFI_SUCCESS);
  RunStep(16);
  // The same platform byte is expected in the console query and in the configure call, once each,
  // whatever the configure call returns.
  EXPECT_EQ(trusted.ConsoleQueries(), std::vector<UINT8>{kPlatformInfoByte});
  const std::vector<sim::TrustedDeviceModel::ConfigureCall> configured = {
      {0xFF150000, 0x00920000, kPlatformInfoByte, 0}};
  EXPECT_EQ(trusted.ConfigureCalls(), configured);
  UINT32 attributes = 0;
  std::vector<UINT8> value;
  // Support is announced in two places, the PCD and a volatile boot-services variable. They go
  // together: on refusal the PCD is not set and the variable does not exist.
  if (c.supported) {
    EXPECT_EQ(pcd.PcdBoolSets(),
              (std::vector<sim::MeasuredBoot::PcdBoolSet>{{kPcdTrustedDeviceSupport, true}}));
    ASSERT_EQ(GetVariable(u"TrustedDeviceSupported", TdsVariableGuid, &attributes, &value), EFI_SUCCESS);
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(value, std::vector<UINT8>{1});
  } else {
    EXPECT_TRUE(pcd.PcdBoolSets().empty());
    EXPECT_EQ(GetVariable(u"TrustedDeviceSupported", TdsVariableGuid, &attributes, &value), EFI_NOT_FOUND);
  }
}

// EFI_ALREADY_STARTED counts as success, since the devices are configured then too. The two real
// errors leave support off.
INSTANTIATE_TEST_SUITE_P(Cases, TrustedDeviceSupportTest,
                         ::testing::Values(SupportCase{"Configured", EFI_SUCCESS, true},
                                           SupportCase{"AlreadyConfigured", EFI_ALREADY_STARTED, true},
                                           SupportCase{"Refused", EFI_UNSUPPORTED, false},
                                           SupportCase{"Failed", EFI_DEVICE_ERROR, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// No trusted-device model is installed here, so the variable can only come from the PCD that was
// already true.
TEST_F(DisplayHookTest, SupportAlreadyOnIsPublishedWithoutTheTrustedDeviceProtocol) {
  ASSERT_EQ(pcd.InstallPcd({{kPcdTrustedDeviceSupport, true}}), EFI_SUCCESS);
  RunStep(16);
  UINT32 attributes = 0;
  std::vector<UINT8> value;
  EXPECT_EQ(GetVariable(u"TrustedDeviceSupported", TdsVariableGuid, &attributes, &value), EFI_SUCCESS);
}

class WithoutPlatformInfoTest : public DisplayHookTest {
 protected:
  // The flag has to change before the base class builds the machine, because the protocol is
  // installed there.
  void BuildMachine() override {
    withPlatformInfo = false;
    DisplayHookTest::BuildMachine();
  }
};

// Everything else that would make the step act is in place: the PCD is on and the platform asks
// for consoles. The absence of the platform information alone stops it, even the variable that
// would otherwise be published.
TEST_F(WithoutPlatformInfoTest, StepSixteenDoesNothing) {
  ASSERT_EQ(pcd.InstallPcd({{kPcdTrustedDeviceSupport, true}}), EFI_SUCCESS);
  sim::TrustedDeviceModel trusted(platform, true, EFI_SUCCESS);
  ASSERT_EQ(trusted.Install(), EFI_SUCCESS);
  RunStep(16);
  EXPECT_TRUE(trusted.ConfigureCalls().empty());
  UINT32 attributes = 0;
  std::vector<UINT8> value;
  EXPECT_EQ(GetVariable(u"TrustedDeviceSupported", TdsVariableGuid, &attributes, &value), EFI_NOT_FOUND);
}

// --- Trusted consoles (phase 4) -----------------------------------------------------------------

class TrustedConsoleTest : public DisplayHookTest {
 protected:
  // Console variables have to be stored before this call, because step 16 reads them while it
  // runs. The PCD and trusted-device protocols must also be in place by then.
  void RunPhase4(bool wantsConsoles = true) {
    ASSERT_EQ(pcd.InstallPcd(), EFI_SUCCESS);
    trusted = std::make_unique<sim::TrustedDeviceModel>(platform, wantsConsoles, EFI_SUCCESS);
    ASSERT_EQ(trusted->Install(), EFI_SUCCESS);
    RunStep(16);
  }
  // A member, so that the installed protocol stays valid after RunPhase4 returns.
  std::unique_ptr<sim::TrustedDeviceModel> trusted;
};

// The card at device 1 comes first in ConOut but does not match the static path, so none of its
// outputs appears. The second instance is cut before Adr(2), which leaves the PCI function, and a
// connect of the function starts outputs 1, 2 and 3.
TEST_F(TrustedConsoleTest, IntegratedDisplayIsCutAtItsOutputAndConnectedRecursively) {
  SetConsole(u"ConOut", MultiInstance({Output(*card, 1), Output(*igpu, 2)}));
  RunPhase4();
  // The whole display controller, every output: not only the one named.
  EXPECT_EQ(display->Created(),
            (std::vector<DevicePathBytes>{Output(*igpu, 1), Output(*igpu, 2), Output(*igpu, 3)}));
}

// The controller at 0x0D is listed first and skipped, as only 0x14 function 0 is on the static
// path. The path has no address node to cut at, so it is connected whole and ends at the class
// node.
TEST_F(TrustedConsoleTest, KeyboardBehindTheTrustedUsbControllerIsConnectedAsItIs) {
  SetConsole(u"ConIn", MultiInstance({sim::AppendDevicePath(PathOf(*xhci2), UsbKeyboardClass()),
                                      sim::AppendDevicePath(PathOf(*xhci), UsbKeyboardClass())}));
  RunPhase4();
  EXPECT_EQ(usb->Created(),
            std::vector<DevicePathBytes>{sim::AppendDevicePath(PathOf(*xhci), UsbKeyboardClass())});
  EXPECT_TRUE(keyboard->Created().empty()) << "not recursively";
}

// The same console would be connected if the platform asked, so the empty list comes from its
// answer alone.
TEST_F(TrustedConsoleTest, NothingIsConnectedWhenThePlatformDoesNotAsk) {
  SetConsole(u"ConOut", Output(*igpu, 2));
  RunPhase4(false);
  EXPECT_TRUE(display->Created().empty());
}

struct ProviderCase {
  const char *name;
  bool installed, enabled;
  // Without a value the provider is present but has no path to offer.
  std::optional<DevicePathBytes> path;
  bool connected;
};

void PrintTo(const ProviderCase &c, std::ostream *os) {
  *os << c.name;
}

class TrustedProviderTest : public TrustedConsoleTest, public ::testing::WithParamInterface<ProviderCase> {};

// A class path begins with the USB node and has no PCI prefix, so it can never match a static
// path. The provider's path is the only way for it to be trusted.
TEST_P(TrustedProviderTest, UsbClassKeyboardIsTrustedOnlyThroughTheProvider) {
  const ProviderCase &c = GetParam();
  sim::TrustedConsoleProviderModel provider(platform, c.enabled, c.path);
  if (c.installed) ASSERT_EQ(provider.Install(), EFI_SUCCESS);
  SetConsole(u"ConIn", UsbKeyboardClass());
  RunPhase4();
  if (c.connected) {
    // The class path names no controller, so it is tried on each USB host controller. The expected
    // order is the one in which BuildMachine added them.
    EXPECT_EQ(usb->Created(),
              (std::vector<DevicePathBytes>{sim::AppendDevicePath(PathOf(*xhci), UsbKeyboardClass()),
                                            sim::AppendDevicePath(PathOf(*xhci2), UsbKeyboardClass())}));
    EXPECT_TRUE(keyboard->Created().empty()) << "connected on each host controller, not recursively";
  } else {
    EXPECT_TRUE(usb->Created().empty());
  }
}

// Only the provider's first instance is compared with the console, over its full length. The same
// class path is therefore accepted in first place and refused in second place or with a USB node
// behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedProviderTest,
    ::testing::Values(
        ProviderCase{"SamePath", true, true, UsbKeyboardClass(), true},
        ProviderCase{"FirstInstanceCounts", true, true,
                     MultiInstance({UsbKeyboardClass(), DevicePathBuilder().PciRoot(0).Pci(9, 0).Build()}),
                     true},
        ProviderCase{"SecondInstanceDoesNot", true, true,
                     MultiInstance({DevicePathBuilder().PciRoot(0).Pci(9, 0).Build(), UsbKeyboardClass()}),
                     false},
        // A provider instance longer than the console's is not compared past the console's end.
        ProviderCase{"LongerPath", true, true,
                     sim::AppendDevicePath(UsbKeyboardClass(), DevicePathBuilder().Usb(1, 0).Build()), false},
        ProviderCase{"Disabled", true, false, UsbKeyboardClass(), false},
        ProviderCase{"NoPath", true, true, std::nullopt, false},
        ProviderCase{"NoProvider", false, true, UsbKeyboardClass(), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrustedConsoleTest, ConnectThatMakesNoProgressRunsTheDispatcherOnce) {
  // Trusted (it starts with the integrated display) but nothing creates Pci(0,0) below it.
  SetConsole(u"ConOut", sim::AppendDevicePath(PathOf(*igpu), DevicePathBuilder().Pci(0, 0).Build()));
  RunPhase4();
  // One dispatch is the limit when it brings no new driver. Going on for as long as the device is
  // missing would never end.
  EXPECT_EQ(platform.Dxe().DispatchLog().size(), 1u);
}

TEST_F(TrustedConsoleTest, DriverTheDispatcherBringsFinishesTheConnect) {
  const DevicePathBytes below = DevicePathBuilder().Pci(0, 0).Build();
  sim::ChildDeviceDriver late(platform, "dispatched late");
  late.AddChild(PathOf(*igpu), below);
  // The driver shows up only during the dispatch, so the connect fails first and has to be tried
  // again afterwards. Had it been installed earlier, no dispatch would be needed. The hook refers
  // to the local driver, which lives until the test ends.
  platform.Dxe().SetDispatchHook([&] { return late.Install(); });
  SetConsole(u"ConOut", sim::AppendDevicePath(PathOf(*igpu), below));
  RunPhase4();
  EXPECT_EQ(platform.Dxe().DispatchLog().size(), 1u);
  EXPECT_EQ(late.Created(), std::vector<DevicePathBytes>{sim::AppendDevicePath(PathOf(*igpu), below)});
}

// --- GOP platform setting (step 9) --------------------------------------------------------------

class GopSettingTest : public DisplayHookTest {
 protected:
  // Stores the variable and keeps the same bytes in the member for later comparison. The level is
  // written only if all four bytes fit; a shorter value holds nothing but filler.
  void SetSetup(UINT32 level, size_t size = kSetupSize, UINT32 attributes = kNvAttributes) {
    setup.assign(size, 0x3C);
    if (size >= kGopLevelAt + 4) std::memcpy(&setup[kGopLevelAt], &level, 4);
    ASSERT_EQ(SetVariable(u"Setup", SetupVariableGuid, attributes, setup), EFI_SUCCESS);
  }
  std::vector<UINT8> ReadSetup(UINT32 *attributes) {
    std::vector<UINT8> value;
    EXPECT_EQ(GetVariable(u"Setup", SetupVariableGuid, attributes, &value), EFI_SUCCESS);
    return value;
  }
  // Returns false only when the variable cannot be read. When it exists, its attributes and its
  // two bytes are checked as well, so a wrong content fails the test even though the result is
  // true.
  bool HasPlatformData() {
    UINT32 attributes = 0;
    std::vector<UINT8> value;
    if (GetVariable(u"NBGopPlatformData", SetupVariableGuid, &attributes, &value) != EFI_SUCCESS)
      return false;
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(value, (std::vector<UINT8>{1, 0}));
    return true;
  }
  std::vector<UINT8> setup;
};

struct GopLevelStepCase {
  const char *name;
  UINT32 stored, maximum, current;
  UINT32 storedAfter;
  // The levels passed to the platform's set call, in order. Empty means that the call must not be
  // made at all.
  std::vector<UINT32> setCurrent;
};

void PrintTo(const GopLevelStepCase &c, std::ostream *os) {
  *os << c.name;
}

class GopLevelStepTest : public GopSettingTest, public ::testing::WithParamInterface<GopLevelStepCase> {};

// The step itself only sets up a watch, since the protocol does not exist yet. The work is done
// when the protocol is installed, so the step has to run first.
TEST_P(GopLevelStepTest, SetupIsBoundedAndThePlatformBroughtToIt) {
  const GopLevelStepCase &c = GetParam();
  // Runtime access is left out, unlike in the default. A hook that wrote the variable back with
  // fixed attributes instead of those it read would be noticed.
  SetSetup(c.stored, kSetupSize, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  RunStep(9);
  sim::GopPlatformModel gop(platform, 1, c.maximum, c.current);
  ASSERT_EQ(gop.Install(), EFI_SUCCESS);  // the notification runs here, at TPL_CALLBACK
  EXPECT_TRUE(HasPlatformData());
  UINT32 attributes = 0;
  std::vector<UINT8> after = ReadSetup(&attributes);
  EXPECT_EQ(attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
      << "written back as read";
  // The expected value is the stored one with four bytes replaced, so a write that disturbs any
  // other byte of the variable fails.
  std::vector<UINT8> want = setup;
  std::memcpy(&want[kGopLevelAt], &c.storedAfter, 4);
  EXPECT_EQ(after, want);
  EXPECT_EQ(gop.SetCurrentCalls(), c.setCurrent);
}

// A stored 200 with maximum 100 becomes 100 in Setup, and the platform is moved from 5 to 100. If
// it is already at 100, Setup is still rewritten but the platform is not called. A stored 3 stays,
// and only a different current level leads to a call.
INSTANTIATE_TEST_SUITE_P(Cases, GopLevelStepTest,
                         ::testing::Values(GopLevelStepCase{"AboveMaximum", 200, 100, 5, 100, {100}},
                                           GopLevelStepCase{
                                               "AboveMaximumAlreadyCurrent", 200, 100, 100, 100, {}},
                                           GopLevelStepCase{"WithinMaximum", 3, 100, 5, 3, {3}},
                                           GopLevelStepCase{"WithinMaximumAlreadyCurrent", 3, 100, 3, 3, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GopSettingTest, RevisionZeroClosesTheWatchWithoutWriting) {
  SetSetup(200);
  RunStep(9);
  sim::GopPlatformModel none(platform, 0, 100, 5);
  ASSERT_EQ(none.Install(), EFI_SUCCESS);
  EXPECT_FALSE(HasPlatformData());
  // This instance has revision 1 and would be served if the watch were still open, so its
  // untouched state proves that the watch was closed.
  sim::GopPlatformModel later(platform, 1, 100, 5);
  ASSERT_EQ(later.Install(), EFI_SUCCESS);
  EXPECT_FALSE(HasPlatformData()) << "the watch ended with the first installation";
  EXPECT_TRUE(later.SetCurrentCalls().empty());
}

TEST_F(GopSettingTest, MissingSetupLeavesTheWatchForALaterInstallation) {
  RunStep(9);
  sim::GopPlatformModel first(platform, 1, 100, 5);
  ASSERT_EQ(first.Install(), EFI_SUCCESS);
  EXPECT_TRUE(HasPlatformData());
  EXPECT_TRUE(first.SetCurrentCalls().empty());
  SetSetup(200);
  // Setup now holds 200 and this maximum is 50, so 50 is set. The first instance is still
  // installed, and the notification has to work with the new one and leave the first alone.
  sim::GopPlatformModel second(platform, 1, 50, 5);
  ASSERT_EQ(second.Install(), EFI_SUCCESS);
  EXPECT_EQ(second.SetCurrentCalls(), std::vector<UINT32>{50});
  EXPECT_TRUE(first.SetCurrentCalls().empty());
}

// One byte is missing for the level. With a maximum of 0, the nonzero filler would count as too
// high, so reading it as a level would show up as a rewrite or a set call.
TEST_F(GopSettingTest, SetupTooShortForTheLevelIsNotTouched) {
  SetSetup(0, kGopLevelAt + 3);
  RunStep(9);
  sim::GopPlatformModel gop(platform, 1, 0, 5);
  ASSERT_EQ(gop.Install(), EFI_SUCCESS);
  UINT32 attributes = 0;
  EXPECT_EQ(ReadSetup(&attributes), setup);
  EXPECT_TRUE(gop.SetCurrentCalls().empty());
}

TEST_F(GopSettingTest, FailingMaximumEndsTheWatch) {
  SetSetup(200);
  RunStep(9);
  sim::GopPlatformModel gop(platform, 1, 100, 5);
  // Must be set before Install, because the notification already runs during the installation.
  gop.FailGetMaximum(EFI_DEVICE_ERROR);
  ASSERT_EQ(gop.Install(), EFI_SUCCESS);
  UINT32 attributes = 0;
  EXPECT_EQ(ReadSetup(&attributes), setup);
  sim::GopPlatformModel later(platform, 1, 100, 5);
  ASSERT_EQ(later.Install(), EFI_SUCCESS);
  // The later instance would answer normally. That it is not even asked shows the watch was closed
  // by the failure, unlike after a missing Setup variable.
  EXPECT_EQ(later.GetMaximumCalls(), 0u);
}

// --- Stored output path (steps 18 and 19) -------------------------------------------------------

struct OutputDpCase {
  const char *name;
  // The stored value, given the integrated display's path.
  std::vector<UINT8> (*value)(const DevicePathBytes &igpu);
  // Whether the variable still exists after step 18; a value that fails the check is deleted.
  bool kept;
  // Display children created by the step. It tells a value rejected before any connect from one
  // that was connected and then found to have no graphics output.
  size_t outputsCreated;
};

void PrintTo(const OutputDpCase &c, std::ostream *os) {
  *os << c.name;
}

class ValidateOutputDpTest : public DisplayHookTest, public ::testing::WithParamInterface<OutputDpCase> {};

TEST_P(ValidateOutputDpTest, KeepsOnlyAPathAGraphicsOutputHas) {
  const OutputDpCase &c = GetParam();
  // The value is made here and not in the case table, because the display's path exists only after
  // the machine has been built.
  SetGopOutputDp(c.value(PathOf(*igpu)));
  RunStep(18);
  EXPECT_EQ(HasGopOutputDp(), c.kept);
  EXPECT_EQ(display->Created().size(), c.outputsCreated);
}

// Adr(2) starts just that output and is kept. Adr(7) is well formed, but no child has it, so
// nothing starts. The bare controller path selects no child, so all three start, yet the
// controller itself has no graphics output and the value goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateOutputDpTest,
    ::testing::Values(
        OutputDpCase{"ExistingOutput",
                     [](const DevicePathBytes &igpu) { return sim::AppendDevicePath(igpu, Adr(2)); }, true,
                     1},
        OutputDpCase{"NoSuchOutput",
                     [](const DevicePathBytes &igpu) { return sim::AppendDevicePath(igpu, Adr(7)); }, false,
                     0},
        // The controller itself has no graphics output: only a child does.
        OutputDpCase{"ControllerOnly", [](const DevicePathBytes &igpu) { return igpu; }, false, 3},
        OutputDpCase{"NodeRunsPastTheValue",
                     [](const DevicePathBytes &igpu) {
                       DevicePathBytes bad = sim::AppendDevicePath(igpu, Adr(2));
                       // From the end, 4 bytes are the end node and 8 the address node, and offset
                       // 2 in a node is the low byte of its length. In this 30-byte value that is
                       // byte 20, which held 8.
                       bad[bad.size() - 4 - 8 + 2] = 0x40;  // the address node claims 64 bytes
                       return bad;
                     },
                     false, 0},
        OutputDpCase{"TrailingBytes",
                     [](const DevicePathBytes &igpu) {
                       DevicePathBytes bad = sim::AppendDevicePath(igpu, Adr(2));
                       // The path itself is complete and names a real output. The one byte behind
                       // the end node makes the size differ from the path's length, which is
                       // enough to reject it before any connect.
                       bad.push_back(0);
                       return bad;
                     },
                     false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Without the variable, step 18 has nothing to check and step 19 nothing to hook. The later
// connect therefore gets the driver's normal behaviour with all three outputs.
TEST_F(DisplayHookTest, NoStoredOutputNoConnect) {
  RunStep(18);
  RunStep(19);
  EXPECT_TRUE(display->Created().empty());
  ASSERT_EQ(Connect(*igpu), EFI_SUCCESS);
  EXPECT_EQ(display->Created().size(), 3u) << "the driver's Start is its own";
}

class GopStartHookTest : public DisplayHookTest {
 protected:
  // The display driver manages the integrated display (one output started), as after the
  // display steps of an earlier connect.
  void StartFirstOutput() {
    // Starts output 1 alone and leaves 2 and 3 open. The next connect then shows by what it adds
    // whether it went through the hook or straight to the driver.
    const DevicePathBytes first = Adr(1);
    ASSERT_EQ(Connect(*igpu, &first), EFI_SUCCESS);
  }
};

// The second connect names no child, so the driver alone would add outputs 2 and 3. The hook puts
// in the stored path, and only output 2 is added.
TEST_F(GopStartHookTest, WrappedDriverStartsOnTheStoredOutput) {
  StartFirstOutput();
  SetGopOutputDp(Output(*igpu, 2));
  RunStep(19);
  ASSERT_EQ(Connect(*igpu), EFI_SUCCESS);
  EXPECT_EQ(display->Created(), (std::vector<DevicePathBytes>{Output(*igpu, 1), Output(*igpu, 2)}));
}

TEST_F(GopStartHookTest, OutputAlreadyStartedIsNotStartedAgain) {
  StartFirstOutput();
  SetGopOutputDp(Output(*igpu, 1));
  RunStep(19);
  // Counted just before the connect, so that the start made by StartFirstOutput does not disturb
  // the comparison.
  const size_t starts = display->StartedParents().size();
  EXPECT_EQ(Connect(*igpu), EFI_NOT_FOUND) << "the only driver answered EFI_ALREADY_STARTED";
  EXPECT_EQ(display->StartedParents().size(), starts) << "the driver's own Start was not called";
  EXPECT_EQ(display->Created().size(), 1u);
}

// The driver has no child at address 9, so the start with the stored path fails. The hook then
// passes on the original request, which adds outputs 2 and 3 to the first.
TEST_F(GopStartHookTest, OutputTheDriverCannotStartFallsBackToTheRequest) {
  StartFirstOutput();
  SetGopOutputDp(Output(*igpu, 9));
  RunStep(19);
  ASSERT_EQ(Connect(*igpu), EFI_SUCCESS);
  EXPECT_EQ(display->Created().size(), 3u);
}

TEST_F(GopStartHookTest, ExemptDriverIsNotWrapped) {
  StartFirstOutput();
  InstallOnNewHandle(GopStartExemptGuid, nullptr);  // elsewhere: no effect
  EFI_HANDLE driver = display->BindingHandle();
  // Only the presence of this GUID on the driver's own binding handle matters, so a null interface
  // is enough.
  ASSERT_EQ(bs->InstallProtocolInterface(&driver, &GopStartExemptGuid, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  SetGopOutputDp(Output(*igpu, 2));
  RunStep(19);
  ASSERT_EQ(Connect(*igpu), EFI_SUCCESS);
  EXPECT_EQ(display->Created().size(), 3u);
  EXPECT_EQ(gDisplayHooks.FirstGopStartHook, nullptr);
}

TEST_F(GopStartHookTest, OnlyDriversOfDisplayControllersAreWrapped) {
  StartFirstOutput();
  const DevicePathBytes first = Adr(1);
  // Step 19 looks at drivers that manage a controller. The network driver has to be managing one
  // too, so that it is the controller's class that keeps it from being wrapped.
  ASSERT_EQ(Connect(*nic, &first), EFI_SUCCESS);
  SetGopOutputDp(Output(*igpu, 2));
  RunStep(19);
  ASSERT_EQ(Connect(*nic), EFI_SUCCESS);
  EXPECT_EQ(network->Created().size(), 3u) << "a wrapped Start would have created only Adr(2)";
}

TEST_F(GopStartHookTest, DriverOfTwoDisplaysIsWrappedOnce) {
  StartFirstOutput();
  ASSERT_EQ(Connect(*card), EFI_SUCCESS);
  SetGopOutputDp(Output(*igpu, 2));
  RunStep(19);
  ASSERT_NE(gDisplayHooks.FirstGopStartHook, nullptr);
  // First and last being the same entry means the list has exactly one hook, although the driver
  // manages two display controllers.
  EXPECT_EQ(gDisplayHooks.FirstGopStartHook, gDisplayHooks.LastGopStartHook);
  ASSERT_EQ(Connect(*igpu), EFI_SUCCESS);
  EXPECT_EQ(display->Created().size(), 3u) << "igpu outputs 1 and 2, the card's output";
}

// The order of the steps matters: step 18 removes the path that no output has, so step 19 finds no
// variable and leaves the driver alone.
TEST_F(GopStartHookTest, StaleOutputDeletedAtStepEighteenInstallsNoHook) {
  StartFirstOutput();
  SetGopOutputDp(Output(*igpu, 7));
  RunSteps(18, 19);
  EXPECT_FALSE(HasGopOutputDp());
  EXPECT_EQ(gDisplayHooks.FirstGopStartHook, nullptr);
}

// --- Text input order and toggle state (steps 38 and 40) ----------------------------------------

class TextInputTest : public DisplayHookTest {
 protected:
  // The handles are kept in installation order, which is also the order an unfiltered search
  // returns them in.
  void AddKeyboards() {
    for (sim::TextInputExDevice &k : keyboards)
      handles.push_back(InstallOnNewHandle(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, k.Protocol()));
  }
  // The steps only look for the presence of the protocol, so the address of a plain integer will
  // do as its interface.
  void InstallTds() { tdsHandle = InstallOnNewHandle(TdsProtocolGuid, &tds); }
  // Searches through the boot services table, so the result passes through the filter whenever
  // that is installed. The buffer belongs to the caller and is freed after copying.
  std::vector<EFI_HANDLE> TextInputHandles() {
    UINTN count = 0;
    EFI_HANDLE *buffer = nullptr;
    EXPECT_EQ(
        bs->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, nullptr, &count, &buffer),
        EFI_SUCCESS);
    std::vector<EFI_HANDLE> got(buffer, buffer + count);
    bs->FreePool(buffer);
    return got;
  }
  void SetToggleState(UINT8 state) {
    ASSERT_EQ(SetVariable(u"TdsToggleState", TdsVariableGuid, kNvAttributes, {state}), EFI_SUCCESS);
  }

  std::array<sim::TextInputExDevice, 3> keyboards;
  std::vector<EFI_HANDLE> handles;
  int tds = 0;
  EFI_HANDLE tdsHandle = nullptr;
};

TEST_F(TextInputTest, FilterReordersOnlyTheTextInputSearchUntilStepForty) {
  AddKeyboards();
  InstallTds();
  SetToggleState(EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE);
  // Saved before step 38 so that both the replacement and the exact restoration can be checked.
  const auto original = bs->LocateHandleBuffer;
  RunStep(38);
  EXPECT_NE(bs->LocateHandleBuffer, original);
  EXPECT_TRUE(sim::TableCrcMismatches(*st).empty()) << "the hooked table is resealed";
  // Only the first and the last handle change places: 0, 1, 2 becomes 2, 1, 0.
  EXPECT_EQ(TextInputHandles(), (std::vector<EFI_HANDLE>{handles[2], handles[1], handles[0]}));

  // Other searches pass unchanged, AllHandles (no protocol) included.
  UINTN count = 0;
  EFI_HANDLE *all = nullptr;
  // This search passes a null protocol GUID, so the filter must not look into the GUID before it
  // knows the search type.
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &all), EFI_SUCCESS);
  const std::vector<EFI_HANDLE> everything = platform.Handles().Handles();
  EXPECT_EQ(std::vector<EFI_HANDLE>(all, all + count), everything);
  bs->FreePool(all);

  RunStep(40);
  EXPECT_EQ(bs->LocateHandleBuffer, original);
  EXPECT_TRUE(sim::TableCrcMismatches(*st).empty()) << "the restored table is resealed";
  EXPECT_EQ(TextInputHandles(), handles);
  // The toggle state is applied to each keyboard, and exactly once, not only to the one that the
  // filter moved to the front.
  for (const sim::TextInputExDevice &k : keyboards) {
    EXPECT_EQ(k.SetStateCalls(), std::vector<UINT8>{EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE});
    EXPECT_EQ(k.ToggleState(), EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE);
  }
}

// The keyboards a SysPrep application found first, in the order it ran.
std::vector<EFI_HANDLE> gFirstKeyboardSeen;

// Entry point of the simulated application. It is a plain function without access to the fixture,
// so its result goes into a global, and it searches through the system table it is given, as a
// real application would.
EFI_STATUS EFIAPI AskForKeyboards(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  EFI_STATUS status = SystemTable->BootServices->LocateHandleBuffer(
      ByProtocol, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, nullptr, &count, &buffer);
  if (EFI_ERROR(status)) return status;
  // A successful search returns at least one handle, so the first element exists.
  gFirstKeyboardSeen.push_back(buffer[0]);
  return SystemTable->BootServices->FreePool(buffer);
}

TEST_F(TextInputTest, SysPrepApplicationReceivesTheLastKeyboardFirst) {
  // The global outlives the test, so a repeated run in the same process would otherwise start with
  // old entries.
  gFirstKeyboardSeen.clear();
  AddKeyboards();
  InstallTds();
  ASSERT_EQ(SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID,
                        EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {1}),
            EFI_SUCCESS);
  sim::NativeImage prep =
      platform.RegisterNativeImage("Prep.efi", AskForKeyboards, sim::kSubsystemApplication);
  const DevicePathBytes path = DevicePathBuilder().PciRoot(0).Pci(0x14, 0).FilePath(u"\\Prep.efi").Build();
  platform.AddFile(path, prep.buffer);
  ASSERT_EQ(SetVariable(u"SysPrep0001", EFI_GLOBAL_VARIABLE_GUID, kNvAttributes,
                        load_option_test::LoadOption(LOAD_OPTION_ACTIVE, u"Prep", path)),
            EFI_SUCCESS);
  // The order is a list of little-endian 16-bit numbers: 1, 0 is 0x0001 and selects SysPrep0001.
  ASSERT_EQ(SetVariable(u"SysPrepOrder", EFI_GLOBAL_VARIABLE_GUID, kNvAttributes, {1, 0}), EFI_SUCCESS);
  // The application runs within this range, after step 38 has put the filter in and before step 40
  // takes it out.
  RunSteps(38, 40);
  EXPECT_EQ(gFirstKeyboardSeen, std::vector<EFI_HANDLE>{handles[2]});
  EXPECT_EQ(TextInputHandles().front(), handles[0]) << "in order again after step 40";
  // The filter is stored into the boot services table and the header resealed: the
  // application starts with a table whose CRC matches, and the core has nothing to say.
  EXPECT_TRUE(platform.Misuse().Lines().empty()) << platform.Misuse().Text();
  platform.Misuse().Clear();
}

// The two steps look for TDS separately. Step 38 finds none and installs no filter; step 40 finds
// it and still applies the toggle state, with no filter to remove.
TEST_F(TextInputTest, TdsArrivingAfterStepThirtyEightLeavesTheBootServiceAlone) {
  AddKeyboards();
  const auto original = bs->LocateHandleBuffer;
  RunStep(38);
  EXPECT_EQ(bs->LocateHandleBuffer, original);
  InstallTds();
  SetToggleState(EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
  RunStep(40);
  EXPECT_EQ(bs->LocateHandleBuffer, original);
  EXPECT_EQ(keyboards[0].ToggleState(), EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
}

// Removing the filter must not depend on TDS, or the boot services table would keep pointing at
// the filter. Only the toggle state needs the protocol.
TEST_F(TextInputTest, TdsGoneByStepFortyStillRemovesTheFilter) {
  AddKeyboards();
  InstallTds();
  SetToggleState(EFI_TOGGLE_STATE_VALID);
  const auto original = bs->LocateHandleBuffer;
  RunStep(38);
  ASSERT_EQ(bs->UninstallProtocolInterface(tdsHandle, &TdsProtocolGuid, &tds), EFI_SUCCESS);
  RunStep(40);
  EXPECT_EQ(bs->LocateHandleBuffer, original);
  EXPECT_TRUE(keyboards[0].SetStateCalls().empty()) << "no toggle state without the TDS protocol";
}

TEST_F(TextInputTest, WithoutTdsOrWithoutStateNoKeyboardIsTouched) {
  AddKeyboards();
  SetToggleState(EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE);
  RunSteps(38, 40);
  EXPECT_TRUE(keyboards[0].SetStateCalls().empty());
  // Writing with no attributes and no data deletes the variable. The second half thus has TDS but
  // no state, the reverse of the first.
  ASSERT_EQ(SetVariable(u"TdsToggleState", TdsVariableGuid, 0, {}), EFI_SUCCESS);
  InstallTds();
  RunStep(40);
  EXPECT_TRUE(keyboards[0].SetStateCalls().empty());
}

// --- Trusted devices (step 41) ------------------------------------------------------------------

class TrustedDevicesTest : public DisplayHookTest {
 protected:
  void AddTrustedDevices() {
    for (UINT8 device : {0x15, 0x16}) {
      // The device path protocol points into this vector's buffer. When the next push_back makes
      // the outer vector grow, the inner vectors are moved and keep their buffers, so the
      // installed pointer stays valid.
      paths.push_back(DevicePathBuilder()
                          .PciRoot(0)
                          .Pci(device, 0)
                          .Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, &TrustedDeviceClassGuid, 16)
                          .Build());
      EFI_HANDLE handle = nullptr;
      ASSERT_EQ(
          bs->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, paths.back().data(),
                                                &TrustedDeviceClassGuid, nullptr, nullptr),
          EFI_SUCCESS);
      driver.AddChild(paths.back(), Adr(0));
      // This child hangs below the one the first driver creates, so it appears only if the connect
      // goes on recursively.
      below.AddChild(sim::AppendDevicePath(paths.back(), Adr(0)), Adr(1));
    }
    ASSERT_EQ(driver.Install(), EFI_SUCCESS);
    ASSERT_EQ(below.Install(), EFI_SUCCESS);
  }
  std::vector<DevicePathBytes> paths;
  sim::ChildDeviceDriver driver{platform, "trusted device"};
  sim::ChildDeviceDriver below{platform, "below trusted device"};
};

// Two handles carry the class GUID, so two children are expected at each level. The second pair
// proves that the connect was recursive.
TEST_F(TrustedDevicesTest, SupportOnConnectsEveryTrustedDeviceRecursively) {
  ASSERT_EQ(pcd.InstallPcd({{kPcdTrustedDeviceSupport, true}}), EFI_SUCCESS);
  AddTrustedDevices();
  RunStep(41);
  EXPECT_EQ(driver.Created().size(), 2u);
  EXPECT_EQ(below.Created().size(), 2u);
}

// Two runs over the same devices: first the PCD cannot be read at all, then it reads false. An
// unreadable setting counts as off.
TEST_F(TrustedDevicesTest, SupportOffOrUnknownConnectsNothing) {
  AddTrustedDevices();
  RunStep(41);  // no PCD protocol
  ASSERT_EQ(pcd.InstallPcd({{kPcdTrustedDeviceSupport, false}}), EFI_SUCCESS);
  RunStep(41);
  EXPECT_TRUE(driver.Created().empty());
}

}  // namespace
