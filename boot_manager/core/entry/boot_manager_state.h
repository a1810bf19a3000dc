// Module-wide values the boot manager sets up at its entry and at the start of the boot phase,
// and that later steps read.
#pragma once

#include "boot_manager/core/boot_manager_protocols.h"
#include "firmware_support/uefi/system_table.h"

// DriverOptionPolicy: how the Driver#### options are treated in this boot.
inline constexpr UINT32 kDriverOptionPolicyDefault = 1;
inline constexpr UINT32 kDriverOptionPolicyFlashUpdateOrRecovery = 3;

struct HandleSnapshot {
  UINTN Count;
  EFI_HANDLE *Handles;  // pool buffer; NULL when Count is 0
};

struct BootManagerState {
  UINT32 BootMode;            // PI boot mode from the handoff HOB; 0 without a HOB list
  UINT32 DriverOptionPolicy;  // kDriverOptionPolicy*
  HandleSnapshot AllHandlesAtEntry;
  StepProgressProtocol *StepProgress;  // NULL when the platform has none; a step may change it
  UINT32 BaselineBsDataPages;          // pages of boot-services data at driver entry
  BOOLEAN LegacyResetRequested;
};

extern BootManagerState gBootManager;
