// Step 45: the stored options cleaned up before the option list is read from them.
#pragma once

#include "boot_manager/platform/os_loaders/stored_options.h"

// Deletes the firmware's own options that an OS option of the same partition and file makes
// redundant (an update option and a plain one of the same file are not duplicates, and hidden
// options are left alone), and the firmware's options for GPT partitions that are gone. TRUE
// when it deleted something.
BOOLEAN DeleteRedundantOptions(StoredOptionRecord *Records, UINTN Count);

// BootOrder as read, without the numbers of the deleted records: entries without a record (a
// variable that could not be read) keep their places.
void WriteBootOrderWithoutDeleted(const StoredOptionSet *Set);

// The whole of step 45: read, the fix-up table, the deletions, BootOrder when something was
// deleted, and everything freed.
void FixUpStoredOptions();
