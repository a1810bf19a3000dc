// Driver#### and SysPrep#### options: the gate of DriverOptionPolicy and Secure Boot, the order,
// which images start, the load options they see, and the one reconnect after the whole list.
#include "boot_manager/core/handoff/driver_options.h"

#include <memory>
#include <string>
#include <vector>

#include "boot_manager/core/entry/boot_manager_state.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "platform_sim/boot/image_format.h"
#include "platform_sim/devices/child_device_driver.h"
#include "platform_sim/devices/pci.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"
#include "tests/boot_manager/step_fixture.h"

namespace {

using load_option_test::Bytes;
using load_option_test::LoadOption;
using sim::DevicePathBuilder;

constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The two low bits decide. 3 blocks the options whatever Secure Boot says, 1 lets them run only
// with Secure Boot on, and 0 and 2 let them run with it off. Bit 2 has no effect: 7 behaves like
// 3, 5 like 1 and 4 like 0.
TEST(MayRunDriverOptions, PolicyBitsAndSecureBoot) {
  struct Case {
    UINT32 policy;
    BOOLEAN secureBoot;
    BOOLEAN runs;
  };
  const Case cases[] = {{3, TRUE, FALSE}, {3, FALSE, FALSE}, {1, FALSE, FALSE},
                        {1, TRUE, TRUE},  {0, FALSE, TRUE},  {2, FALSE, TRUE},
                        {7, TRUE, FALSE}, {5, FALSE, FALSE}, {4, FALSE, TRUE}};
  for (const Case &c : cases)
    EXPECT_EQ(MayRunDriverOptions(c.policy, c.secureBoot), c.runs) << c.policy << " " << int(c.secureBoot);
}

// What each started image saw.
std::vector<std::string> gStarted;

// Entry point of every image registered here. It copies the load options during the start because
// they are cleared from the loaded image afterwards, so a later look would find nothing.
EFI_STATUS EFIAPI RecordStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  void *iface = nullptr;
  SystemTable->BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface);
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
  std::string seen(static_cast<const char *>(loaded->LoadOptions), loaded->LoadOptionsSize);
  // The marker keeps a start without options visible as a readable entry in the list.
  gStarted.push_back(seen.empty() ? "(no options)" : seen);
  return EFI_SUCCESS;
}

class DriverOptionTest : public BootStepTest {
 protected:
  void BuildMachine() override {
    // The list is global and outlives the fixture, so it must be emptied before each test.
    gStarted.clear();
    sim::PciRootBridge &root = platform.Pci().AddRootBridge(0);
    sim::PciFunctionSpec spec;
    spec.base_class = 0x01;
    spec.sub_class = 0x06;
    sata = &platform.Pci().AddFunction(root, 0x17, 0, spec);
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);
    // Gives the controller one child. Each time the driver is started on the controller adds to
    // StartedParents(), and the tests use its size to count connects.
    disks.AddChild(sim::CopyDevicePath(sata->DevicePath()), DevicePathBuilder().Sata(0, 0xFFFF, 0).Build());
    ASSERT_EQ(disks.Install(), EFI_SUCCESS);
  }
  // An image at \NAME on the SATA controller's path, and its path.
  Bytes AddImage(const std::u16string &name, UINT16 subsystem) {
    // Each UTF-16 unit is narrowed to one char, so names must be plain ASCII. The same name later
    // identifies the image in the platform's records.
    sim::NativeImage image =
        platform.RegisterNativeImage(std::string(name.begin(), name.end()), RecordStart, subsystem);
    // Must name the same root bridge, device and function as the controller added in BuildMachine,
    // or the file would not lie on its path.
    Bytes path = DevicePathBuilder().PciRoot(0).Pci(0x17, 0).FilePath(u"\\" + name).Build();
    platform.AddFile(path, image.buffer);
    return path;
  }
  void SetOption(const std::u16string &name, const Bytes &value) {
    ASSERT_EQ(SetVariable(name, EFI_GLOBAL_VARIABLE_GUID, kNvBsRt, value), EFI_SUCCESS);
  }
  void SetOrder(const std::u16string &name, std::vector<UINT16> numbers) {
    Bytes value;
    // Order variables are packed 16-bit numbers, low byte first: 0xA becomes 0A 00.
    for (UINT16 n : numbers) value.insert(value.end(), {static_cast<UINT8>(n), static_cast<UINT8>(n >> 8)});
    SetOption(name, value);
  }
  // Names the images that were loaded, turned down and unloaded without a start. An option skipped
  // before loading leaves no name here.
  std::vector<std::string> Unloaded() {
    std::vector<std::string> names;
    for (const auto &record : platform.Images().Records())
      if (record.unloaded && !record.started) names.push_back(record.name);
    return names;
  }
  void SecureBoot(UINT8 on) {
    // Written without the non-volatile attribute, unlike the option variables.
    ASSERT_EQ(SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {on}),
              EFI_SUCCESS);
  }
  Bytes Data(const std::string &text) { return Bytes(text.begin(), text.end()); }

  sim::PciFunction *sata = nullptr;
  sim::ChildDeviceDriver disks{platform, "sata"};
};

// Secure Boot has to be on here, because the policy in force is 1 and would otherwise block the
// whole list.
TEST_F(DriverOptionTest, ActiveDriversRunInOrderAndOneReconnectFollowsTheList) {
  SecureBoot(1);
  const Bytes first = AddImage(u"First.efi", sim::kSubsystemBootServiceDriver);
  const Bytes application = AddImage(u"Tool.efi", sim::kSubsystemApplication);
  const Bytes runtime = AddImage(u"Runtime.efi", sim::kSubsystemRuntimeDriver);
  const Bytes inactive = AddImage(u"Inactive.efi", sim::kSubsystemBootServiceDriver);
  SetOption(u"Driver0002",
            LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT, u"First", first, Data("abc")));
  SetOption(u"Driver0000", LoadOption(0, u"Inactive", inactive));
  SetOption(u"Driver0001", LoadOption(LOAD_OPTION_ACTIVE, u"Tool", application, Data("tool")));
  SetOption(u"Driver000A", LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT, u"Runtime", runtime));
  // Points at the same image as Driver0002. If the damaged option were accepted, a further start
  // would show up in gStarted.
  Bytes cut = LoadOption(LOAD_OPTION_ACTIVE, u"Cut", first);
  cut.pop_back();  // the path list one byte short of its length
  SetOption(u"Driver0003", cut);
  // Walked in this order: 2 starts with "abc", 0 is inactive, 1 is an application, 3 is damaged,
  // 0xA starts without options and 7 has no variable. None of the skipped entries ends the walk.
  // Numbers are four upper-case hex digits in the variable name, so 0xA is Driver000A.
  SetOrder(u"DriverOrder", {2, 0, 1, 3, 0xA, 7});

  RunStep(33);
  // The baseline: step 33 has connected the controller once. A second entry after step 35 can then
  // only come from the reconnect.
  ASSERT_EQ(disks.StartedParents().size(), 1u);
  RunStep(35);

  EXPECT_EQ(gStarted, (std::vector<std::string>{"abc", "(no options)"}));
  EXPECT_EQ(Unloaded(), std::vector<std::string>{"Tool.efi"})
      << "an application is loaded, never started, unloaded";
  EXPECT_EQ(disks.StartedParents().size(), 2u) << "two reconnect options, one reconnect after the list";
  for (const auto &record : platform.Images().Records()) {
    if (record.name != "First.efi") continue;
    // The image is still loaded after its successful start, so its protocol can be queried for
    // what is left of the options.
    void *iface = nullptr;
    ASSERT_EQ(bs->HandleProtocol(record.handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface), EFI_SUCCESS);
    EXPECT_EQ(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface)->LoadOptions, nullptr)
        << "cleared after the start";
  }
}

// The same option is offered three times while only the gate changes. gStarted is not cleared in
// between, so the single entry at the end must come from the last run.
TEST_F(DriverOptionTest, NoDriverRunsWithSecureBootOffOrInAFlashUpdate) {
  const Bytes driver = AddImage(u"First.efi", sim::kSubsystemBootServiceDriver);
  SetOption(u"Driver0000", LoadOption(LOAD_OPTION_ACTIVE, u"First", driver));
  SetOrder(u"DriverOrder", {0});
  SecureBoot(0);
  RunStep(35);
  EXPECT_TRUE(gStarted.empty()) << "policy 1 without Secure Boot";
  gBootManager.DriverOptionPolicy = 3;  // flash update or recovery
  RunStep(35);
  EXPECT_TRUE(gStarted.empty());
  // Secure Boot is still off, yet policy 0 lets the driver run. This also proves that the option
  // was usable and that only the gate held it back before.
  gBootManager.DriverOptionPolicy = 0;
  RunStep(35);
  EXPECT_EQ(gStarted.size(), 1u);
}

// The image types swap roles compared with the Driver#### list: here the application starts, and
// the boot-service driver is loaded and then unloaded.
TEST_F(DriverOptionTest, SysPrepStartsApplicationsOnly) {
  SecureBoot(1);
  const Bytes application = AddImage(u"Prep.efi", sim::kSubsystemApplication);
  const Bytes driver = AddImage(u"Driver.efi", sim::kSubsystemBootServiceDriver);
  SetOption(u"SysPrep0005", LoadOption(LOAD_OPTION_ACTIVE, u"Prep", application, Data("prep")));
  SetOption(u"SysPrep0006", LoadOption(LOAD_OPTION_ACTIVE, u"Driver", driver));
  // Shares its number with SysPrep0005 but has the other prefix. Step 39 must build variable names
  // from its own prefix and leave this option alone.
  SetOption(u"Driver0005", LoadOption(LOAD_OPTION_ACTIVE, u"Not this one", driver));
  // The driver comes first on purpose for the check: turning it down must not keep option 5 from
  // running.
  SetOrder(u"SysPrepOrder", {6, 5});
  RunStep(39);
  EXPECT_EQ(gStarted, std::vector<std::string>{"prep"});
  EXPECT_EQ(Unloaded(), std::vector<std::string>{"Driver.efi"});
}

}  // namespace
