// The boot phase's 76 steps, one row each: its number, its function and whether its body is
// built yet (N: the step still does nothing). The driver's step table and the simulator's report
// both expand these rows, so a report's step names and markers can never drift from the table.
//
// Usage: #define a ROW(Number, Step, Implemented) macro, expand BDS_STEP_ROWS(ROW), #undef it.
#pragma once

// The order of the rows is the order of the table: the position comes from where a row stands,
// while Number is only checked against it at compile time in step_table.cpp. A new, dropped or
// moved row therefore means renumbering those after it, and a changed count also means changing
// kBdsStepCount. EmptyStep keeps places 6 and 10 filled so that the later numbers hold. There are
// no separators between rows, so a ROW macro has to supply its own comma or semicolon. Every row
// but the last needs its trailing backslash, or the list ends there.
#define BDS_STEP_ROWS(ROW)                     \
  ROW(1, SyncSetupItemVariable, Y)             \
  ROW(2, SnapshotAllHandles, Y)                \
  ROW(3, SnapshotEarlyHandles, Y)              \
  ROW(4, ReleaseTaggedReservedMemory, Y)       \
  ROW(5, SignalVariablesReady, Y)              \
  ROW(6, EmptyStep, Y)                         \
  ROW(7, PlatformPhase0, Y)                    \
  ROW(8, ConnectRootBridgesEarly, Y)           \
  ROW(9, WatchGopPlatformProtocol, Y)          \
  ROW(10, EmptyStep, Y)                        \
  ROW(11, PrepareXhciControllers, Y)           \
  ROW(12, PlatformPhase2, Y)                   \
  ROW(13, SignalEndOfDxe, Y)                   \
  ROW(14, LoadDeferredImages, Y)               \
  ROW(15, ConnectRootBridges, Y)               \
  ROW(16, PublishTrustedDeviceSupport, Y)      \
  ROW(17, ArmMemoryTypeUpdate, Y)              \
  ROW(18, ValidateGopOutputDp, Y)              \
  ROW(19, HookGopDriverStart, Y)               \
  ROW(20, DecideFastBoot, Y)                   \
  ROW(21, ReportLocalConsoleInit, Y)           \
  ROW(22, ConnectIntelHdAudio, Y)              \
  ROW(23, ConnectDisplayControllers, Y)        \
  ROW(24, ConnectConOut, Y)                    \
  ROW(25, PublishConOutReady, Y)               \
  ROW(26, ReportKeyboardInit, Y)               \
  ROW(27, ConnectPs2Keyboard, Y)               \
  ROW(28, ConnectVendorHardwareDevices, Y)     \
  ROW(29, ConnectUsbHostControllers, Y)        \
  ROW(30, ConnectConIn, Y)                     \
  ROW(31, PublishConInReady, Y)                \
  ROW(32, PlatformPhase6, Y)                   \
  ROW(33, ConnectAllHandles, Y)                \
  ROW(34, RecordBootStateAndPlatformHook, Y)   \
  ROW(35, ProcessDriverOrder, Y)               \
  ROW(36, SyncConsoleVariables, Y)             \
  ROW(37, ApplyRaidDriverBlocking, Y)          \
  ROW(38, HookLocateHandleBuffer, Y)           \
  ROW(39, ProcessSysPrepOrder, Y)              \
  ROW(40, ApplyTdsToggleState, Y)              \
  ROW(41, ConnectTrustedDevices, Y)            \
  ROW(42, SignalAfterConnect, Y)               \
  ROW(43, DispatchPendingDrivers, Y)           \
  ROW(44, ResetOptionLists, Y)                 \
  ROW(45, FixUpOsLoaderOptions, Y)             \
  ROW(46, LoadBootOptions, Y)                  \
  ROW(47, ScanBootNextTarget, Y)               \
  ROW(48, UnwrapHiddenMarker, Y)               \
  ROW(49, CollectBootDevices, Y)               \
  ROW(50, FilterBootDevices, Y)                \
  ROW(51, CreateOsLoaderOptions, Y)            \
  ROW(52, AddBuiltInShellOption, Y)            \
  ROW(53, MatchOptionsToDevices, Y)            \
  ROW(54, HideRealtekHttpOption, Y)            \
  ROW(55, DropFixedBlockDevices, Y)            \
  ROW(56, CreateOptionsForNewDevices, Y)       \
  ROW(57, RemoveShellOptionUnderSecureBoot, Y) \
  ROW(58, AssignOptionTags, Y)                 \
  ROW(59, RefreshOptionNames, Y)               \
  ROW(60, SetAsideWindowsToGoOptions, Y)       \
  ROW(61, RemoveUnmatchedOptions, Y)           \
  ROW(62, RestoreWindowsToGoOptions, Y)        \
  ROW(63, HideHttpUriOptions, Y)               \
  ROW(64, NumberNewOptions, Y)                 \
  ROW(65, ApplyNewOptionPolicy, Y)             \
  ROW(66, NormalizeOptionGroups, Y)            \
  ROW(67, RetargetBootNext, Y)                 \
  ROW(68, SaveDefaultBootOrder, Y)             \
  ROW(69, SaveBootOptions, Y)                  \
  ROW(70, SignalBeforeBootOrderSave, Y)        \
  ROW(71, HookBiosFirmwareUpdate, Y)           \
  ROW(72, FinishCapsuleProcessing, Y)          \
  ROW(73, InvokeBeforeBootHook, Y)             \
  ROW(74, SignalBeforeBoot, Y)                 \
  ROW(75, EnterBootFlow, Y)                    \
  ROW(76, BootFromBootOrder, Y)

// Expansion helpers for the Implemented column.
#define BDS_STEP_BUILT_Y 1
// No row uses N at present. The pair gives both marks a numeric value, so an expansion can test or
// add them up: summing the column yields the number of built steps.
#define BDS_STEP_BUILT_N 0
// Pastes the mark onto the prefix, so BDS_STEP_IS_BUILT(Y) becomes BDS_STEP_BUILT_Y and then 1.
// The operand of ## is not macro-expanded first, so the argument must be the bare letter Y or N; a
// macro that stands for one of them would be pasted by its own name. Inside a ROW macro, passing
// the Implemented parameter works, because it has been replaced by the letter before this macro is
// expanded.
#define BDS_STEP_IS_BUILT(Implemented) BDS_STEP_BUILT_##Implemented
