#include "boot_manager/core/memory_and_capsules/memory_capsule_steps.h"

// Not yet implemented: does nothing so far.
void ArmMemoryTypeUpdate() {}

// Not yet implemented: does nothing so far.
void FinishCapsuleProcessing() {}
