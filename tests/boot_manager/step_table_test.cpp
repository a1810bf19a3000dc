// The boot phase's order, written out here once by hand rather than generated from the driver's
// step rows, so that a row moved, dropped or renamed there fails this test.
#include "boot_manager/step_table.h"

#include <gtest/gtest.h>

#include <string_view>

#include "boot_manager/bios_guard/bios_guard_steps.h"
#include "boot_manager/core/boot_devices/boot_device_steps.h"
#include "boot_manager/core/consoles/console_steps.h"
#include "boot_manager/core/handoff/handoff_steps.h"
#include "boot_manager/core/load_options/load_option_steps.h"
#include "boot_manager/core/memory_and_capsules/memory_capsule_steps.h"
#include "boot_manager/platform/boot_records/boot_record_steps.h"
#include "boot_manager/platform/connect_policies/connect_policy_steps.h"
#include "boot_manager/platform/display/display_steps.h"
#include "boot_manager/platform/option_order/option_order_steps.h"
#include "boot_manager/platform/os_loaders/os_loader_steps.h"
#include "boot_manager/platform/usb/usb_prep_steps.h"
#include "tools/bootsim/step_names.h"

namespace {

struct ExpectedStep {
  int number;
  std::string_view name;
  BdsStep function;
};

const ExpectedStep kExpectedSteps[] = {
    {1, "SyncSetupItemVariable", &SyncSetupItemVariable},
    {2, "SnapshotAllHandles", &SnapshotAllHandles},
    {3, "SnapshotEarlyHandles", &SnapshotEarlyHandles},
    {4, "ReleaseTaggedReservedMemory", &ReleaseTaggedReservedMemory},
    {5, "SignalVariablesReady", &SignalVariablesReady},
    {6, "EmptyStep", &EmptyStep},
    {7, "PlatformPhase0", &PlatformPhase0},
    {8, "ConnectRootBridgesEarly", &ConnectRootBridgesEarly},
    {9, "WatchGopPlatformProtocol", &WatchGopPlatformProtocol},
    {10, "EmptyStep", &EmptyStep},
    {11, "PrepareXhciControllers", &PrepareXhciControllers},
    {12, "PlatformPhase2", &PlatformPhase2},
    {13, "SignalEndOfDxe", &SignalEndOfDxe},
    {14, "LoadDeferredImages", &LoadDeferredImages},
    {15, "ConnectRootBridges", &ConnectRootBridges},
    {16, "PublishTrustedDeviceSupport", &PublishTrustedDeviceSupport},
    {17, "ArmMemoryTypeUpdate", &ArmMemoryTypeUpdate},
    {18, "ValidateGopOutputDp", &ValidateGopOutputDp},
    {19, "HookGopDriverStart", &HookGopDriverStart},
    {20, "DecideFastBoot", &DecideFastBoot},
    {21, "ReportLocalConsoleInit", &ReportLocalConsoleInit},
    {22, "ConnectIntelHdAudio", &ConnectIntelHdAudio},
    {23, "ConnectDisplayControllers", &ConnectDisplayControllers},
    {24, "ConnectConOut", &ConnectConOut},
    {25, "PublishConOutReady", &PublishConOutReady},
    {26, "ReportKeyboardInit", &ReportKeyboardInit},
    {27, "ConnectPs2Keyboard", &ConnectPs2Keyboard},
    {28, "ConnectVendorHardwareDevices", &ConnectVendorHardwareDevices},
    {29, "ConnectUsbHostControllers", &ConnectUsbHostControllers},
    {30, "ConnectConIn", &ConnectConIn},
    {31, "PublishConInReady", &PublishConInReady},
    {32, "PlatformPhase6", &PlatformPhase6},
    {33, "ConnectAllHandles", &ConnectAllHandles},
    {34, "RecordBootStateAndPlatformHook", &RecordBootStateAndPlatformHook},
    {35, "ProcessDriverOrder", &ProcessDriverOrder},
    {36, "SyncConsoleVariables", &SyncConsoleVariables},
    {37, "ApplyRaidDriverBlocking", &ApplyRaidDriverBlocking},
    {38, "HookLocateHandleBuffer", &HookLocateHandleBuffer},
    {39, "ProcessSysPrepOrder", &ProcessSysPrepOrder},
    {40, "ApplyTdsToggleState", &ApplyTdsToggleState},
    {41, "ConnectTrustedDevices", &ConnectTrustedDevices},
    {42, "SignalAfterConnect", &SignalAfterConnect},
    {43, "DispatchPendingDrivers", &DispatchPendingDrivers},
    {44, "ResetOptionLists", &ResetOptionLists},
    {45, "FixUpOsLoaderOptions", &FixUpOsLoaderOptions},
    {46, "LoadBootOptions", &LoadBootOptions},
    {47, "ScanBootNextTarget", &ScanBootNextTarget},
    {48, "UnwrapHiddenMarker", &UnwrapHiddenMarker},
    {49, "CollectBootDevices", &CollectBootDevices},
    {50, "FilterBootDevices", &FilterBootDevices},
    {51, "CreateOsLoaderOptions", &CreateOsLoaderOptions},
    {52, "AddBuiltInShellOption", &AddBuiltInShellOption},
    {53, "MatchOptionsToDevices", &MatchOptionsToDevices},
    {54, "HideRealtekHttpOption", &HideRealtekHttpOption},
    {55, "DropFixedBlockDevices", &DropFixedBlockDevices},
    {56, "CreateOptionsForNewDevices", &CreateOptionsForNewDevices},
    {57, "RemoveShellOptionUnderSecureBoot", &RemoveShellOptionUnderSecureBoot},
    {58, "AssignOptionTags", &AssignOptionTags},
    {59, "RefreshOptionNames", &RefreshOptionNames},
    {60, "SetAsideWindowsToGoOptions", &SetAsideWindowsToGoOptions},
    {61, "RemoveUnmatchedOptions", &RemoveUnmatchedOptions},
    {62, "RestoreWindowsToGoOptions", &RestoreWindowsToGoOptions},
    {63, "HideHttpUriOptions", &HideHttpUriOptions},
    {64, "NumberNewOptions", &NumberNewOptions},
    {65, "ApplyNewOptionPolicy", &ApplyNewOptionPolicy},
    {66, "NormalizeOptionGroups", &NormalizeOptionGroups},
    {67, "RetargetBootNext", &RetargetBootNext},
    {68, "SaveDefaultBootOrder", &SaveDefaultBootOrder},
    {69, "SaveBootOptions", &SaveBootOptions},
    {70, "SignalBeforeBootOrderSave", &SignalBeforeBootOrderSave},
    {71, "HookBiosFirmwareUpdate", &HookBiosFirmwareUpdate},
    {72, "FinishCapsuleProcessing", &FinishCapsuleProcessing},
    {73, "InvokeBeforeBootHook", &InvokeBeforeBootHook},
    {74, "SignalBeforeBoot", &SignalBeforeBoot},
    {75, "EnterBootFlow", &EnterBootFlow},
    {76, "BootFromBootOrder", &BootFromBootOrder},
};

TEST(BdsStepTable, RunsTheSeventySixStepsInTheirFixedOrderThenEnds) {
  ASSERT_EQ(std::size(kExpectedSteps), kBdsStepCount);
  for (UINTN i = 0; i < kBdsStepCount; ++i) {
    const ExpectedStep &step = kExpectedSteps[i];
    ASSERT_EQ(step.number, static_cast<int>(i + 1));
    EXPECT_EQ(BdsStepTable[i], step.function) << "step " << step.number << " should be " << step.name;
  }
  EXPECT_EQ(BdsStepTable[kBdsStepCount], nullptr);
}

TEST(BdsStepTable, ReportNamesEveryStepAsTheDriverOrdersIt) {
  ASSERT_EQ(bootsim::BootStepNames().size(), kBdsStepCount);
  for (const ExpectedStep &step : kExpectedSteps)
    EXPECT_EQ(bootsim::BootStepName(step.number), step.name) << "step " << step.number;
  EXPECT_EQ(bootsim::BootStepName(0), "");
  EXPECT_EQ(bootsim::BootStepName(77), "");
}

TEST(BdsStepTable, EmptyStepIsTheOnlyStepThatIsBuiltSoFar) {
  for (const ExpectedStep &step : kExpectedSteps)
    EXPECT_EQ(bootsim::BootStepImplemented(step.number), step.function == &EmptyStep) << step.name;
  EXPECT_EQ(bootsim::ImplementedBootStepCount(), 2);
}

}  // namespace
