/*
 * Arms the memory type update on two events, and ends capsule processing.
 */
#include "boot_manager/core/memory_and_capsules/memory_capsule_steps.h"

#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/memory_and_capsules/capsules.h"
#include "boot_manager/core/memory_and_capsules/memory_type_update.h"

void ArmMemoryTypeUpdate() {
  if (!MemoryTypeUpdateAppliesToBootMode(gBootManager.BootMode)) return;
  WatchMemoryTypeUpdateSignal();
  WatchLegacyBoot();
}

void FinishCapsuleProcessing() {
  if (gCapsuleProcessing.Finished) return;
  // Set before the work starts, so a later call does nothing even if a step below failed.
  gCapsuleProcessing.Finished = TRUE;
  DeleteCapsuleUpdateVariables();
  RunCapsuleService();
  PublishCapsuleTables();
}
