/*
 * Publishes the BDS protocol with an Entry that prepares the phase before any step runs.
 */
#include "boot_manager/bds_entry.h"

#include "boot_manager/core/entry/bds_phase.h"
#include "boot_manager/step_table.h"

EFI_BDS_ARCH_PROTOCOL gBdsArchProtocol = {Entry};

void EFIAPI Entry(EFI_BDS_ARCH_PROTOCOL *This) {
  PrepareBdsPhase();
  RunBdsSteps(BdsStepTable);
}
