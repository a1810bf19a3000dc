#include "boot_manager/core/step_table.h"

#include "boot_manager/bios_guard/bios_guard_steps.h"
#include "boot_manager/core/boot_device_steps.h"
#include "boot_manager/core/console_steps.h"
#include "boot_manager/core/handoff_steps.h"
#include "boot_manager/core/load_option_steps.h"
#include "boot_manager/core/memory_capsule_steps.h"
#include "boot_manager/platform/boot_record_steps.h"
#include "boot_manager/platform/connect_policy_steps.h"
#include "boot_manager/platform/display_steps.h"
#include "boot_manager/platform/option_order_steps.h"
#include "boot_manager/platform/os_loader_steps.h"
#include "boot_manager/platform/usb_prep_steps.h"

void EmptyStep() {}

// One row per step: its number and its function. Both tables below are generated from it so
// that a name can never drift from its step.
#define BDS_STEP_ROWS(ROW)                  \
  ROW(1, SyncSetupItemVariable)             \
  ROW(2, SnapshotAllHandles)                \
  ROW(3, SnapshotEarlyHandles)              \
  ROW(4, ReleaseTaggedReservedMemory)       \
  ROW(5, SignalVariablesReady)              \
  ROW(6, EmptyStep)                         \
  ROW(7, PlatformPhase0)                    \
  ROW(8, ConnectRootBridgesEarly)           \
  ROW(9, WatchGopPlatformProtocol)          \
  ROW(10, EmptyStep)                        \
  ROW(11, PrepareXhciControllers)           \
  ROW(12, PlatformPhase2)                   \
  ROW(13, SignalEndOfDxe)                   \
  ROW(14, LoadDeferredImages)               \
  ROW(15, ConnectRootBridges)               \
  ROW(16, PublishTrustedDeviceSupport)      \
  ROW(17, ArmMemoryTypeUpdate)              \
  ROW(18, ValidateGopOutputDp)              \
  ROW(19, HookGopDriverStart)               \
  ROW(20, DecideFastBoot)                   \
  ROW(21, ReportLocalConsoleInit)           \
  ROW(22, ConnectIntelHdAudio)              \
  ROW(23, ConnectDisplayControllers)        \
  ROW(24, ConnectConOut)                    \
  ROW(25, PublishConOutReady)               \
  ROW(26, ReportKeyboardInit)               \
  ROW(27, ConnectPs2Keyboard)               \
  ROW(28, ConnectVendorHardwareDevices)     \
  ROW(29, ConnectUsbHostControllers)        \
  ROW(30, ConnectConIn)                     \
  ROW(31, PublishConInReady)                \
  ROW(32, PlatformPhase6)                   \
  ROW(33, ConnectAllHandles)                \
  ROW(34, RecordBootStateAndPlatformHook)   \
  ROW(35, ProcessDriverOrder)               \
  ROW(36, SyncConsoleVariables)             \
  ROW(37, ApplyRaidDriverBlocking)          \
  ROW(38, HookLocateHandleBuffer)           \
  ROW(39, ProcessSysPrepOrder)              \
  ROW(40, ApplyTdsToggleState)              \
  ROW(41, ConnectTrustedDevices)            \
  ROW(42, SignalAfterConnect)               \
  ROW(43, DispatchPendingDrivers)           \
  ROW(44, ResetOptionLists)                 \
  ROW(45, FixUpOsLoaderOptions)             \
  ROW(46, LoadBootOptions)                  \
  ROW(47, ScanBootNextTarget)               \
  ROW(48, UnwrapHiddenMarker)               \
  ROW(49, CollectBootDevices)               \
  ROW(50, FilterBootDevices)                \
  ROW(51, CreateOsLoaderOptions)            \
  ROW(52, AddBuiltInShellOption)            \
  ROW(53, MatchOptionsToDevices)            \
  ROW(54, HideRealtekHttpOption)            \
  ROW(55, DropFixedBlockDevices)            \
  ROW(56, CreateOptionsForNewDevices)       \
  ROW(57, RemoveShellOptionUnderSecureBoot) \
  ROW(58, AssignOptionTags)                 \
  ROW(59, RefreshOptionNames)               \
  ROW(60, SetAsideWindowsToGoOptions)       \
  ROW(61, RemoveUnmatchedOptions)           \
  ROW(62, RestoreWindowsToGoOptions)        \
  ROW(63, HideHttpUriOptions)               \
  ROW(64, NumberNewOptions)                 \
  ROW(65, ApplyNewOptionPolicy)             \
  ROW(66, NormalizeOptionGroups)            \
  ROW(67, RetargetBootNext)                 \
  ROW(68, SaveDefaultBootOrder)             \
  ROW(69, SaveBootOptions)                  \
  ROW(70, SignalBeforeBootOrderSave)        \
  ROW(71, HookBiosFirmwareUpdate)           \
  ROW(72, FinishCapsuleProcessing)          \
  ROW(73, InvokeBeforeBootHook)             \
  ROW(74, SignalBeforeBoot)                 \
  ROW(75, EnterBootFlow)                    \
  ROW(76, BootFromBootOrder)

#define BDS_STEP_FUNCTION(Number, Step) Step,
#define BDS_STEP_NAME(Number, Step) #Step,

const BdsStep BdsStepTable[kBdsStepCount + 1] = {BDS_STEP_ROWS(BDS_STEP_FUNCTION) NULL};
const char *const BdsStepNames[kBdsStepCount] = {BDS_STEP_ROWS(BDS_STEP_NAME)};

namespace {
#define BDS_STEP_NUMBER(Number, Step) Number,
constexpr UINTN kRowNumbers[] = {BDS_STEP_ROWS(BDS_STEP_NUMBER)};
// A row added, dropped or moved shows up here rather than as a shifted boot.
constexpr bool RowsNumberedInOrder() {
  for (UINTN i = 0; i < sizeof(kRowNumbers) / sizeof(kRowNumbers[0]); ++i)
    if (kRowNumbers[i] != i + 1) return false;
  return sizeof(kRowNumbers) / sizeof(kRowNumbers[0]) == kBdsStepCount;
}
static_assert(RowsNumberedInOrder(), "BDS_STEP_ROWS must list steps 1 to 76 in order");
#undef BDS_STEP_NUMBER
}  // namespace

#undef BDS_STEP_NAME
#undef BDS_STEP_FUNCTION
#undef BDS_STEP_ROWS
