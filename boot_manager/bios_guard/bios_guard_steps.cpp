#include "boot_manager/bios_guard/bios_guard_steps.h"

// Not yet implemented: does nothing so far.
void HookBiosFirmwareUpdate() {}
