// Steps of the memory type information update and of capsule processing.
#pragma once

// Unless the boot mode is S4 resume, flash update or recovery, arranges for the memory-type-information
// update to run at the memory-type update signal or at legacy boot.
void ArmMemoryTypeUpdate();

// Deletes the capsule-update variables, calls the platform capsule service and publishes capsules that ask
// for a system-table entry.
void FinishCapsuleProcessing();
