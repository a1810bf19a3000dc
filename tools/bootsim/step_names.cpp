#include "tools/bootsim/step_names.h"

#include <array>

namespace bootsim {

namespace {
constexpr std::array<std::string_view, kBootStepCount> kNames = {
    "SyncSetupItemVariable",             // 1
    "SnapshotAllHandles",                // 2
    "SnapshotEarlyHandles",              // 3
    "ReleaseTaggedReservedMemory",       // 4
    "SignalVariablesReady",              // 5
    "EmptyStep",                         // 6
    "PlatformPhase0",                    // 7
    "ConnectRootBridgesEarly",           // 8
    "WatchGopPlatformProtocol",          // 9
    "EmptyStep",                         // 10
    "PrepareXhciControllers",            // 11
    "PlatformPhase2",                    // 12
    "SignalEndOfDxe",                    // 13
    "LoadDeferredImages",                // 14
    "ConnectRootBridges",                // 15
    "PublishTrustedDeviceSupport",       // 16
    "ArmMemoryTypeUpdate",               // 17
    "ValidateGopOutputDp",               // 18
    "HookGopDriverStart",                // 19
    "DecideFastBoot",                    // 20
    "ReportLocalConsoleInit",            // 21
    "ConnectIntelHdAudio",               // 22
    "ConnectDisplayControllers",         // 23
    "ConnectConOut",                     // 24
    "PublishConOutReady",                // 25
    "ReportKeyboardInit",                // 26
    "ConnectPs2Keyboard",                // 27
    "ConnectVendorHardwareDevices",      // 28
    "ConnectUsbHostControllers",         // 29
    "ConnectConIn",                      // 30
    "PublishConInReady",                 // 31
    "PlatformPhase6",                    // 32
    "ConnectAllHandles",                 // 33
    "RecordBootStateAndPlatformHook",    // 34
    "ProcessDriverOrder",                // 35
    "SyncConsoleVariables",              // 36
    "ApplyRaidDriverBlocking",           // 37
    "HookLocateHandleBuffer",            // 38
    "ProcessSysPrepOrder",               // 39
    "ApplyTdsToggleState",               // 40
    "ConnectTrustedDevices",             // 41
    "SignalAfterConnect",                // 42
    "DispatchPendingDrivers",            // 43
    "ResetOptionLists",                  // 44
    "FixUpOsLoaderOptions",              // 45
    "LoadBootOptions",                   // 46
    "ScanBootNextTarget",                // 47
    "UnwrapHiddenMarker",                // 48
    "CollectBootDevices",                // 49
    "FilterBootDevices",                 // 50
    "CreateOsLoaderOptions",             // 51
    "AddBuiltInShellOption",             // 52
    "MatchOptionsToDevices",             // 53
    "HideRealtekHttpOption",             // 54
    "DropFixedBlockDevices",             // 55
    "CreateOptionsForNewDevices",        // 56
    "RemoveShellOptionUnderSecureBoot",  // 57
    "AssignOptionTags",                  // 58
    "RefreshOptionNames",                // 59
    "SetAsideWindowsToGoOptions",        // 60
    "RemoveUnmatchedOptions",            // 61
    "RestoreWindowsToGoOptions",         // 62
    "HideHttpUriOptions",                // 63
    "NumberNewOptions",                  // 64
    "ApplyNewOptionPolicy",              // 65
    "NormalizeOptionGroups",             // 66
    "RetargetBootNext",                  // 67
    "SaveDefaultBootOrder",              // 68
    "SaveBootOptions",                   // 69
    "SignalBeforeBootOrderSave",         // 70
    "HookBiosFirmwareUpdate",            // 71
    "FinishCapsuleProcessing",           // 72
    "InvokeBeforeBootHook",              // 73
    "SignalBeforeBoot",                  // 74
    "EnterBootFlow",                     // 75
    "BootFromBootOrder",                 // 76
};
}  // namespace

std::span<const std::string_view> BootStepNames() {
  return kNames;
}

std::string_view BootStepName(int step) {
  if (step < 1 || step > kBootStepCount) return {};
  return kNames[static_cast<size_t>(step - 1)];
}

}  // namespace bootsim
