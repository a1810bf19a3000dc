// The boot phase's order, written out here once by hand rather than generated from the driver's
// step rows, so that a row moved, dropped or renamed there fails this test.
#include "boot_manager/step_table.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// One row of the expected order. The three tests below share these rows, checking the driver's
// table, the report's names and the report's built marks against them.
struct ExpectedStep {
  // Counted from 1, as the report counts, so step n is at index n - 1 of both this table and the
  // driver's.
  int number;
  std::string_view name;
  // Compared by address only; no step is run by these tests.
  BdsStep function;
  bool built;  // false: the step does nothing yet, and the report says so
};

// A new step needs its row here at its place, with the later rows renumbered, and kBdsStepCount
// has to agree. EmptyStep stands at both 6 and 10, so a function does not identify a step by
// itself; its position does.
const ExpectedStep kExpectedSteps[] = {
    {1, "SyncSetupItemVariable", &SyncSetupItemVariable, true},
    {2, "SnapshotAllHandles", &SnapshotAllHandles, true},
    {3, "SnapshotEarlyHandles", &SnapshotEarlyHandles, true},
    {4, "ReleaseTaggedReservedMemory", &ReleaseTaggedReservedMemory, true},
    {5, "SignalVariablesReady", &SignalVariablesReady, true},
    {6, "EmptyStep", &EmptyStep, true},
    {7, "PlatformPhase0", &PlatformPhase0, true},
    {8, "ConnectRootBridgesEarly", &ConnectRootBridgesEarly, true},
    {9, "WatchGopPlatformProtocol", &WatchGopPlatformProtocol, true},
    {10, "EmptyStep", &EmptyStep, true},
    {11, "PrepareXhciControllers", &PrepareXhciControllers, true},
    {12, "PlatformPhase2", &PlatformPhase2, true},
    {13, "SignalEndOfDxe", &SignalEndOfDxe, true},
    {14, "LoadDeferredImages", &LoadDeferredImages, true},
    {15, "ConnectRootBridges", &ConnectRootBridges, true},
    {16, "PublishTrustedDeviceSupport", &PublishTrustedDeviceSupport, true},
    {17, "ArmMemoryTypeUpdate", &ArmMemoryTypeUpdate, true},
    {18, "ValidateGopOutputDp", &ValidateGopOutputDp, true},
    {19, "HookGopDriverStart", &HookGopDriverStart, true},
    {20, "DecideFastBoot", &DecideFastBoot, true},
    {21, "ReportLocalConsoleInit", &ReportLocalConsoleInit, true},
    {22, "ConnectIntelHdAudio", &ConnectIntelHdAudio, true},
    {23, "ConnectDisplayControllers", &ConnectDisplayControllers, true},
    {24, "ConnectConOut", &ConnectConOut, true},
    {25, "PublishConOutReady", &PublishConOutReady, true},
    {26, "ReportKeyboardInit", &ReportKeyboardInit, true},
    {27, "ConnectPs2Keyboard", &ConnectPs2Keyboard, true},
    {28, "ConnectVendorHardwareDevices", &ConnectVendorHardwareDevices, true},
    {29, "ConnectUsbHostControllers", &ConnectUsbHostControllers, true},
    {30, "ConnectConIn", &ConnectConIn, true},
    {31, "PublishConInReady", &PublishConInReady, true},
    {32, "PlatformPhase6", &PlatformPhase6, true},
    {33, "ConnectAllHandles", &ConnectAllHandles, true},
    {34, "RecordBootStateAndPlatformHook", &RecordBootStateAndPlatformHook, true},
    {35, "ProcessDriverOrder", &ProcessDriverOrder, true},
    {36, "SyncConsoleVariables", &SyncConsoleVariables, true},
    {37, "ApplyRaidDriverBlocking", &ApplyRaidDriverBlocking, true},
    {38, "HookLocateHandleBuffer", &HookLocateHandleBuffer, true},
    {39, "ProcessSysPrepOrder", &ProcessSysPrepOrder, true},
    {40, "ApplyTdsToggleState", &ApplyTdsToggleState, true},
    {41, "ConnectTrustedDevices", &ConnectTrustedDevices, true},
    {42, "SignalAfterConnect", &SignalAfterConnect, true},
    {43, "DispatchPendingDrivers", &DispatchPendingDrivers, true},
    {44, "ResetOptionLists", &ResetOptionLists, true},
    {45, "FixUpOsLoaderOptions", &FixUpOsLoaderOptions, true},
    {46, "LoadBootOptions", &LoadBootOptions, true},
    {47, "ScanBootNextTarget", &ScanBootNextTarget, true},
    {48, "UnwrapHiddenMarker", &UnwrapHiddenMarker, true},
    {49, "CollectBootDevices", &CollectBootDevices, true},
    {50, "FilterBootDevices", &FilterBootDevices, true},
    {51, "CreateOsLoaderOptions", &CreateOsLoaderOptions, true},
    {52, "AddBuiltInShellOption", &AddBuiltInShellOption, true},
    {53, "MatchOptionsToDevices", &MatchOptionsToDevices, true},
    {54, "HideRealtekHttpOption", &HideRealtekHttpOption, true},
    {55, "DropFixedBlockDevices", &DropFixedBlockDevices, true},
    {56, "CreateOptionsForNewDevices", &CreateOptionsForNewDevices, true},
    {57, "RemoveShellOptionUnderSecureBoot", &RemoveShellOptionUnderSecureBoot, true},
    {58, "AssignOptionTags", &AssignOptionTags, true},
    {59, "RefreshOptionNames", &RefreshOptionNames, true},
    {60, "SetAsideWindowsToGoOptions", &SetAsideWindowsToGoOptions, true},
    {61, "RemoveUnmatchedOptions", &RemoveUnmatchedOptions, true},
    {62, "RestoreWindowsToGoOptions", &RestoreWindowsToGoOptions, true},
    {63, "HideHttpUriOptions", &HideHttpUriOptions, true},
    {64, "NumberNewOptions", &NumberNewOptions, true},
    {65, "ApplyNewOptionPolicy", &ApplyNewOptionPolicy, true},
    {66, "NormalizeOptionGroups", &NormalizeOptionGroups, true},
    {67, "RetargetBootNext", &RetargetBootNext, true},
    {68, "SaveDefaultBootOrder", &SaveDefaultBootOrder, true},
    {69, "SaveBootOptions", &SaveBootOptions, true},
    {70, "SignalBeforeBootOrderSave", &SignalBeforeBootOrderSave, true},
    {71, "HookBiosFirmwareUpdate", &HookBiosFirmwareUpdate, true},
    {72, "FinishCapsuleProcessing", &FinishCapsuleProcessing, true},
    {73, "InvokeBeforeBootHook", &InvokeBeforeBootHook, true},
    {74, "SignalBeforeBoot", &SignalBeforeBoot, true},
    {75, "EnterBootFlow", &EnterBootFlow, true},
    {76, "BootFromBootOrder", &BootFromBootOrder, true},
};

TEST(BdsStepTable, RunsTheSeventySixStepsInTheirFixedOrderThenEnds) {
  // Has to stop the test on a mismatch, because the loop below indexes this array up to
  // kBdsStepCount and would run past its end if a row were lacking.
  ASSERT_EQ(std::size(kExpectedSteps), kBdsStepCount);
  for (UINTN i = 0; i < kBdsStepCount; ++i) {
    const ExpectedStep &step = kExpectedSteps[i];
    // Checks this table against itself: the row at index 5 must say 6. A misnumbered row stops the
    // test here, since the messages below would name the wrong step.
    ASSERT_EQ(step.number, static_cast<int>(i + 1));
    // Goes on after a mismatch, so that two swapped rows are both reported. The pointers alone
    // would print as addresses, hence the number and name in the message. Exchanging steps 6 and
    // 10 would not show, as both hold the same function.
    EXPECT_EQ(BdsStepTable[i], step.function) << "step " << step.number << " should be " << step.name;
  }
  // The table has one entry more than it has steps, a null at index 76. The steps are run from a
  // list passed without a count, as the step fixture does with its zero-filled copy of a range, so
  // the null is what marks the end.
  EXPECT_EQ(BdsStepTable[kBdsStepCount], nullptr);
}

// The report keeps names for the steps, which the comparison of function pointers cannot check. A
// step renamed or moved in one place only fails here.
TEST(BdsStepTable, ReportNamesEveryStepAsTheDriverOrdersIt) {
  // The loop below asks only for the numbers in this table, so a surplus name at the end of the
  // report would go unnoticed without this.
  ASSERT_EQ(bootsim::BootStepNames().size(), kBdsStepCount);
  for (const ExpectedStep &step : kExpectedSteps)
    EXPECT_EQ(bootsim::BootStepName(step.number), step.name) << "step " << step.number;
  // Step numbers start at 1, so 0 must be answered as no step rather than as the first one.
  EXPECT_EQ(bootsim::BootStepName(0), "");
  // The first number after the last step. It is written out, so it has to move up when a step is
  // added, or it will name a real one.
  EXPECT_EQ(bootsim::BootStepName(77), "");
}

// Checks the marks both one by one and as a total, because the report gives them through two
// separate functions that could disagree.
TEST(BdsStepTable, ReportMarksExactlyTheStepsThatAreNotBuiltYet) {
  int built = 0;
  for (const ExpectedStep &step : kExpectedSteps) {
    EXPECT_EQ(bootsim::BootStepImplemented(step.number), step.built) << step.name;
    // Adds up what the table expects, not what the report just answered, so that a wrong mark
    // cannot carry over into the total. With every row marked true the sum is 76.
    built += step.built ? 1 : 0;
  }
  // The report's own total must match, so a step counted there but absent from this table is
  // caught as well.
  EXPECT_EQ(bootsim::ImplementedBootStepCount(), built);
}

}  // namespace
