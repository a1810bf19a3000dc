#include "boot_manager/platform/boot_records/boot_record_steps.h"

#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/connect_policies/handle_snapshots.h"
#include "boot_manager/platform/option_order/boot_next_retarget.h"

// Not yet implemented beyond its end: whatever the decision, the fast path has taken the early
// handle snapshot over or will never run, so neither snapshot of steps 2 and 3 has a reader left.
void DecideFastBoot() {
  ReleaseHandleSnapshots();
}

// Not yet implemented: does nothing so far.
void RecordBootStateAndPlatformHook() {}

// Not yet implemented: does nothing so far.
void ScanBootNextTarget() {}

// Step 67. ScanBootNextTarget (step 47) fills gBootNextRetarget.
void RetargetBootNext() {
  RetargetBootNextIn(&gLoadOptions.BootOptions, &gBootNextRetarget);
}
