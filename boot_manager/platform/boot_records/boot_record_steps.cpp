#include "boot_manager/platform/boot_records/boot_record_steps.h"

// Not yet implemented: does nothing so far.
void DecideFastBoot() {}

// Not yet implemented: does nothing so far.
void RecordBootStateAndPlatformHook() {}

// Not yet implemented: does nothing so far.
void ScanBootNextTarget() {}

// Not yet implemented: does nothing so far.
void RetargetBootNext() {}
