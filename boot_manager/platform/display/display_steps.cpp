/*
 * Gives the console and display hooks their entry points without parameters, each passing control
 * to the function that does the work, and defines the state record those functions share. No step
 * reports a status to its caller.
 */
#include "boot_manager/platform/display/display_steps.h"

#include "boot_manager/platform/display/display_state.h"
#include "boot_manager/platform/display/gop_output_path.h"
#include "boot_manager/platform/display/gop_platform_setting.h"
#include "boot_manager/platform/display/gop_start_hooks.h"
#include "boot_manager/platform/display/platform_phase.h"
#include "boot_manager/platform/display/text_input_order.h"
#include "boot_manager/platform/display/trusted_devices.h"

// Zero is the starting state the hooks expect: no wrapped drivers, nothing installed and no PCD
// protocol located.
DisplayHookState gDisplayHooks = {};

void PlatformPhase0() {
  // PlatformPhase has no case for 0, so this step has no effect.
  PlatformPhase(0);
}

void WatchGopPlatformProtocol() {
  StartGopPlatformWatch();
}

void PlatformPhase2() {
  PlatformPhase(2);
}

void PublishTrustedDeviceSupport() {
  RunTrustedDeviceSupport();
}

void ValidateGopOutputDp() {
  ValidateStoredGopOutput();
}

void HookGopDriverStart() {
  WrapDisplayDriverStarts();
}

void PlatformPhase6() {
  PlatformPhase(6);
}

void HookLocateHandleBuffer() {
  InstallTextInputOrderFilter();
}

void ApplyTdsToggleState() {
  RemoveFilterAndApplyToggleState();
}

void ConnectTrustedDevices() {
  ConnectTrustedDeviceHandles();
}
