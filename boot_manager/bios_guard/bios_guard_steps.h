// The BIOS Guard step of the boot phase.
#pragma once

// Routes the BIOS firmware-management image update to the BIOS Guard update.
void HookBiosFirmwareUpdate();
