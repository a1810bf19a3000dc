// What the boot records and the fast-boot decision keep during one boot phase.
#pragma once

#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/fast_boot_checks.h"
#include "firmware_support/uefi/protocols/fast_boot_policy.h"

struct BootRecordsState {
  // The platform's fast-boot settings, located by the decision step; NULL while absent.
  FastBootPolicy *Policy;
  // "Setup" as the decision step read it, handed to every check.
  UINT8 SetupBuffer[kSetupVariableSize];
  // How the decision step ended this boot (for reports).
  FastBootOutcome Outcome;
  // The BBS device type of the legacy option BootNext named at step 47, and whether that type
  // stands for a category of UEFI options that step 67 points BootNext at.
  UINT16 BootNextCategory;
  BOOLEAN RetargetBootNext;
};

extern BootRecordsState gBootRecords;
