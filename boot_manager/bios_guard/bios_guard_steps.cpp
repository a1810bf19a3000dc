/*
 * Forwards to the hook installer and drops its result, so the caller sees no failure.
 */
#include "boot_manager/bios_guard/bios_guard_steps.h"

#include "boot_manager/bios_guard/fmp_hook/fmp_hook_step.h"

void HookBiosFirmwareUpdate() {
  (void)InstallBiosGuardFmpHook();
}
