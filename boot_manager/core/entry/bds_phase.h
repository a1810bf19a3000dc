// The boot-device-selection phase: EFI_BDS_ARCH_PROTOCOL.Entry, called once by the DXE core
// when every driver has been dispatched.
#pragma once

#include "boot_manager/core/step_table.h"
#include "firmware_support/uefi/protocols/bds_arch.h"

extern EFI_BDS_ARCH_PROTOCOL gBdsArchProtocol;

// Prepares the module-wide values of the boot phase, then runs BdsStepTable to its end.
void EFIAPI Entry(EFI_BDS_ARCH_PROTOCOL *This);

// Pieces of Entry, in the order it runs them.
void CreateTimeoutOnFirstBoot();
void TakeAllHandlesAtEntry();
void TakeBootMode();
// Runs Table up to its NULL entry, calling the step-progress service before each step.
void RunBdsSteps(const BdsStep *Table);
