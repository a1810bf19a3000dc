/*
 * Locates platform data by GUID or by block type. Configuration tables are searched linearly
 * through gServices.SystemTable, so InitializeFirmwareServices() has to run first. HOBs are walked
 * by adding each block's own length, and the GUID lookup filters the results of that type walk.
 * The resealing at the end uses only the tables passed to it.
 */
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

const EFI_HOB_GENERIC_HEADER *FindNextHob(UINT16 HobType, const void *Start) {
  for (const auto *hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(Start);
       hob != NULL && hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; hob = NextHob(hob)) {
    // A HOB shorter than its header would stall or derail the walk: treat it as the end.
    if (hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return NULL;
    if (hob->HobType == HobType) return hob;
  }
  return NULL;
}

const EFI_HOB_GUID_TYPE *FindNextGuidHob(const EFI_GUID *Guid, const void *Start) {
  if (Guid == NULL) return NULL;
  for (const EFI_HOB_GENERIC_HEADER *hob = FindNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Start); hob != NULL;
       hob = FindNextHob(EFI_HOB_TYPE_GUID_EXTENSION, NextHob(hob))) {
    // Too short to contain Name, but its length still leads to the next block, so the walk goes
    // on.
    if (hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) continue;
    const auto *guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    if (guidHob->Name == *Guid) return guidHob;
  }
  return NULL;
}

const EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid) {
  return FindNextGuidHob(Guid, GetHobList());
}

void ResealTableHeader(EFI_BOOT_SERVICES *BootServices, EFI_TABLE_HEADER *Header) {
  UINT32 crc = 0;
  // The checksum covers its own field, so that field has to be zero during the computation.
  Header->CRC32 = 0;
  if (EFI_ERROR(BootServices->CalculateCrc32(Header, Header->HeaderSize, &crc))) return;
  Header->CRC32 = crc;
}
