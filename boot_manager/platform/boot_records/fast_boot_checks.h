// The conditions a boot must meet to take the fast path, checked in order by the decision step.
//
// Each check gathers what it looks at (variables, HOBs, the policy record, a platform service)
// into plain facts and decides with a pure function over them, so that the rules can be tested
// case by case without a machine.
#pragma once

#include "firmware_support/uefi/base.h"

// How the decision step ended; the report names it.
enum class FastBootOutcome : UINT8 {
  NotDecided,        // the decision step has not run
  PolicyAbsent,      // no fast-boot policy protocol
  FastBootDisabled,  // FastBootEnabled is 0
  SetupUnreadable,   // "Setup" could not be read
  StoppedByFirstBootOrder,
  StoppedByBootModeOrBootNext,
  StoppedByOsIndications,
  FastPathTaken,  // every check passed: the fast path ran
};

// A text for each outcome ("fast path", "stopped by CheckOsIndications", ...).
const CHAR8 *FastBootOutcomeName(FastBootOutcome Outcome);

// --- CheckFirstBootOrder --------------------------------------------------------------------
struct FirstBootOrderFacts {
  UINT32 FirstBootOrder;  // "TevoFirstBootOrder"; 0 when it cannot be read
  UINT8 PlatformFlag;     // the first-boot flag service's answer; 0 without the service
};
BOOLEAN FirstBootOrderAllowsFastBoot(const FirstBootOrderFacts &Facts);

// --- CheckBootModeAndBootNext ---------------------------------------------------------------
struct BootModeFacts {
  UINT8 FastBootEnabled;
  UINT32 BootMode;  // from the handoff HOB
  UINT8 IgnoreResumeRule;
  UINT8 LastBootValid;
  UINT32 ResumeCount;
  BOOLEAN BootNextExists;
};
BOOLEAN BootModeAllowsFastBoot(const BootModeFacts &Facts);
// A flash-update boot drops the boot records while it is checked.
BOOLEAN BootModeDropsBootRecords(UINT32 BootMode);

// --- CheckOsIndications ---------------------------------------------------------------------
struct OsIndicationsFacts {
  BOOLEAN CapsuleHobPresent;
  BOOLEAN OsIndicationsRead;
  UINT64 OsIndications;
};
BOOLEAN OsIndicationsAllowFastBoot(const OsIndicationsFacts &Facts);

// --- The checks as the decision step calls them ---------------------------------------------
// Setup is the decision step's copy of "Setup"; none of the checks looks at it. TRUE lets the
// boot go fast.
BOOLEAN CheckFirstBootOrder(UINT8 *Setup);
BOOLEAN CheckBootModeAndBootNext(UINT8 *Setup);
BOOLEAN CheckOsIndications(UINT8 *Setup);

using FastBootCheck = BOOLEAN (*)(UINT8 *Setup);

struct FastBootCheckEntry {
  FastBootCheck Check;      // NULL ends the table
  FastBootOutcome StopsAs;  // the outcome when this check returns FALSE
};

// In the order they are walked; the walk stops at the first FALSE.
extern const FastBootCheckEntry FastBootChecks[];
