// The recorded boot the policy hands the fast path (LastBootRecord, in the "FastBootOption"
// layout), read only within the size the provider gave for it.
#pragma once

#include "boot_manager/platform/boot_records/fast_boot_option_format.h"

// The policy's record decoded; FALSE when there is no policy or record, or the record is not one
// whole "FastBootOption" value within LastBootRecordSize bytes.
BOOLEAN ReadRecordedBoot(FastBootOptionFields *Fields);

// The recorded path, or NULL as above.
const EFI_DEVICE_PATH_PROTOCOL *RecordedBootPath();
