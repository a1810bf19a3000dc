/*
 * Defines the ordered table that RunFastPath walks. Early entries check whether the recorded boot
 * may go on, the middle ones connect devices and signal events, and the last two try to boot. Each
 * entry reports through its status, and an error keeps the later ones from running. Void steps are
 * wrapped so that they count as successes.
 */
#include "boot_manager/platform/fast_path/fast_path_table.h"

#include "boot_manager/core/handoff/handoff_steps.h"
#include "boot_manager/platform/boot_records/last_boot_recorder.h"
#include "boot_manager/platform/connect_policies/connect_policy_steps.h"
#include "boot_manager/platform/display/display_steps.h"
#include "boot_manager/platform/fast_path/boot_engine_handoff.h"
#include "boot_manager/platform/fast_path/boot_file_check.h"
#include "boot_manager/platform/fast_path/boot_flow_checks.h"
#include "boot_manager/platform/fast_path/boot_storage.h"
#include "boot_manager/platform/fast_path/direct_boot.h"
#include "boot_manager/platform/fast_path/fast_consoles.h"
#include "boot_manager/platform/fast_path/fast_path_strings.h"
#include "boot_manager/platform/fast_path/last_boot_option_check.h"
#include "boot_manager/platform/fast_path/selective_connect.h"

namespace {

// Steps of the normal path the table runs too, and a hook table walked with results ignored.
template <void (*Step)()>
EFI_STATUS Succeeding() {
  // Taking the step as a template argument gives each one its own function without parameters,
  // which is the type the table stores.
  Step();
  return EFI_SUCCESS;
}

// Runs its hooks in array order, up to the NULL, as the single entry 14.
void RunAfterConnectHooks() {
  using Hook = void (*)();
  static const Hook AfterConnectHooks[] = {ConnectTrustedDevices, SignalAfterConnect, InvokeBeforeBootHook,
                                           NULL};
  for (const Hook *hook = AfterConnectHooks; *hook != NULL; ++hook) (*hook)();
}

// Keeps number 18 filled, so that the entries after it hold their places.
void Nothing() {}

}  // namespace

// Order matters: entry 4 may change LastBootOption, which entry 20 can pass to SignalReadyToBoot,
// so the check must come first.
constexpr FastBootStepEntry FastBootSteps[kFastBootStepCount + 1] = {
    {1, CheckBootFlowClear, "CheckBootFlowClear"},
    {2, CheckBootFlowNotFour, "CheckBootFlowNotFour"},
    {3, RegisterLastBootRecorder, "RegisterLastBootRecorder"},
    {4, ConfirmLastBootOption, "ConfirmLastBootOption"},
    {5, Succeeding<WatchGopPlatformProtocol>, "WatchGopPlatformProtocol"},
    {6, Succeeding<ConnectIntelHdAudio>, "ConnectIntelHdAudio"},
    {7, ConnectFastConsoles, "ConnectFastConsoles"},
    {8, RegisterFastPathStrings, "RegisterHiiStrings"},
    {9, RunFastConnectHooks, "RunFastConnectHooks"},
    {10, ConnectBootStorage, "ConnectBootStorage"},
    {11, ConnectNvmeControllers, "ConnectNvmeControllers"},
    {12, ConnectUfsControllers, "ConnectUfsControllers"},
    {13, CheckBootFileReady, "CheckBootFileReady"},
    {14, Succeeding<RunAfterConnectHooks>, "RunAfterConnectHooks"},
    {15, Succeeding<DispatchPendingDrivers>, "DispatchPendingDrivers"},
    {16, Succeeding<ReleaseTaggedReservedMemory>, "ReleaseTaggedReservedMemory"},
    {17, Succeeding<SignalBeforeBoot>, "SignalBeforeBoot"},
    {18, Succeeding<Nothing>, "(nothing)"},
    {19, RunBootEngine, "RunBootEngine"},
    {20, StartFastBoot, "StartFastBoot"},
    {0, NULL, NULL},
};

namespace {

// Index 0 must hold number 1 and index 19 number 20, each with a step, and index 20 must have
// none. If row 18 were deleted, index 17 would hold 19 and the build would stop.
constexpr bool NumberedInOrder() {
  for (UINTN i = 0; i < kFastBootStepCount; ++i)
    if (FastBootSteps[i].Number != i + 1 || FastBootSteps[i].Step == NULL) return false;
  return FastBootSteps[kFastBootStepCount].Step == NULL;
}
static_assert(NumberedInOrder(), "the fast path's entries are numbered 1..20 in table order, then NULL");

}  // namespace
