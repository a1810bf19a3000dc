// The fast path: a table of twenty entries run in order until one fails. A failing entry only
// ends the table; the normal-path hooks then run and the boot goes on as a normal one. The last
// two entries always end it: the boot engine either boots the system or returns (aborted), and
// the direct boot either never returns or returns aborted.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINTN kFastBootStepCount = 20;

using FastBootStep = EFI_STATUS (*)();

struct FastBootStepEntry {
  UINT8 Number;  // 1..kFastBootStepCount
  FastBootStep Step;
  const CHAR8 *Name;
};

// NULL-terminated (a NULL Step), in the order they run.
extern const FastBootStepEntry FastBootSteps[kFastBootStepCount + 1];

// How one run of the table went, kept for reports.
enum class FastPathEnd : UINT8 {
  NotRun,          // the fast path did not start
  NoService,       // the fast-boot service is absent: no entry ran, no hook either
  EntryFailed,     // an entry returned an error (Entry names it, Status is its result)
  TableCompleted,  // every entry returned success (cannot happen with the last entry as built)
};

struct FastPathRun {
  FastPathEnd End;
  UINT8 LastEntry;    // the entry that ended the table (0: none ran)
  EFI_STATUS Status;  // its result
};
