#include "firmware_support/tables.h"

#include "firmware_support/services.h"

EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, void **Table) {
  if (Table == NULL) return EFI_INVALID_PARAMETER;
  *Table = NULL;
  if (Guid == NULL) return EFI_INVALID_PARAMETER;
  const EFI_SYSTEM_TABLE *st = gServices.SystemTable;
  if (st == NULL || st->ConfigurationTable == NULL) return EFI_NOT_FOUND;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (st->ConfigurationTable[i].VendorGuid == *Guid) {
      *Table = st->ConfigurationTable[i].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

const EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid) {
  if (Guid == NULL) return NULL;
  const auto *hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(GetHobList());
  if (hob == NULL) return NULL;
  for (; hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; hob = NextHob(hob)) {
    // A HOB shorter than its header would stall or derail the walk: treat it as the end.
    if (hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return NULL;
    if (hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION || hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) continue;
    const auto *guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    if (guidHob->Name == *Guid) return guidHob;
  }
  return NULL;
}
