/*
 * Holds the single shared instance, zero until the boot-record steps fill it.
 */
#include "boot_manager/platform/boot_records/boot_records_state.h"

BootRecordsState gBootRecords;
