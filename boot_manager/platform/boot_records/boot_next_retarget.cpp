// Steps 47 and 67: BootNext naming a legacy category option is pointed at the UEFI option of
// that category.
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/boot_records/boot_next_category.h"
#include "boot_manager/platform/boot_records/boot_record_steps.h"
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "firmware_support/services.h"

void ScanBootNextTarget() {
  UINT16 bootNext = 0;
  UINTN size = sizeof bootNext;
  const BOOLEAN hasBootNext = !EFI_ERROR(gServices.RuntimeServices->GetVariable(
                                  kBootNextName, &EFI_GLOBAL_VARIABLE_GUID, NULL, &size, &bootNext)) &&
                              size == sizeof bootNext;
  for (BootOptionNode *node = gLoadOptions.BootOptions.Head; node != NULL; node = node->Next) {
    UINT16 deviceType = 0;
    if (!LeadingBbsDeviceType(node->FilePathList, node->FilePathListSize, &deviceType)) continue;
    if (hasBootNext && node->OptionNumber == bootNext) {
      gBootRecords.BootNextCategory = deviceType;
      if (IsBbsCategory(deviceType)) gBootRecords.RetargetBootNext = TRUE;
    }
    if (IsBbsCategory(deviceType)) node->IsFirmwareOption = TRUE;
  }
}

void RetargetBootNext() {
  // The type noted last may be one of no category (a later option of the same number): no UEFI
  // option is classified as that, and the unclassified ones must not be taken for it.
  if (!gBootRecords.RetargetBootNext || !IsBbsCategory(gBootRecords.BootNextCategory)) return;
  const BootOptionNode *target = NULL;
  for (const BootOptionNode *node = gLoadOptions.BootOptions.Head; node != NULL; node = node->Next) {
    // An option without a number yet cannot be named by BootNext.
    if (node->OptionNumber == kUnnumberedOption) continue;
    if (ClassifyBootCategory(node->FilePathList, node->FilePathListSize) == gBootRecords.BootNextCategory)
      target = node;
  }
  if (target == NULL) return;
  const UINT16 number = target->OptionNumber;
  gServices.RuntimeServices->SetVariable(kBootNextName, &EFI_GLOBAL_VARIABLE_GUID, kBootNextAttributes,
                                         sizeof number, &number);
}
