/*
 * Decodes the last boot record of the policy held in gBootRecords, passing on the record's size;
 * the path getter decodes the record again on each call.
 */
#include "boot_manager/platform/fast_path/recorded_boot.h"

#include "boot_manager/platform/boot_records/boot_records_state.h"

BOOLEAN ReadRecordedBoot(FastBootOptionFields *Fields) {
  const FastBootPolicy *policy = gBootRecords.Policy;
  if (policy == NULL || policy->LastBootRecord == NULL) return FALSE;
  return DecodeFastBootOption(policy->LastBootRecord, policy->LastBootRecordSize, Fields);
}

const EFI_DEVICE_PATH_PROTOCOL *RecordedBootPath() {
  FastBootOptionFields fields;
  return ReadRecordedBoot(&fields) ? fields.Path : NULL;
}
