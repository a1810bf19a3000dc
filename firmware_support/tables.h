// Configuration table and HOB lookups, and the CRC of a service table's header.
#pragma once

#include "firmware_support/uefi/hob.h"
#include "firmware_support/uefi/system_table.h"

// The first configuration table entry with Guid; EFI_NOT_FOUND and *Table = NULL otherwise.
EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, void **Table);

// The first HOB of HobType at Start or after it, or NULL. A walk ends at the end HOB and at a HOB
// too short for its own header. To go on, pass NextHob() of the HOB found.
const EFI_HOB_GENERIC_HEADER *FindNextHob(UINT16 HobType, const void *Start);

// The first GUID-extension HOB named Guid at Start or after it, or NULL.
const EFI_HOB_GUID_TYPE *FindNextGuidHob(const EFI_GUID *Guid, const void *Start);

// The first GUID-extension HOB named Guid in the HOB list, or NULL.
const EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid);

// Recomputes Header's CRC32 over its HeaderSize bytes after a member of the table was changed:
// loaders and operating systems may check it. Left 0 when the computation fails.
void ResealTableHeader(EFI_BOOT_SERVICES *BootServices, EFI_TABLE_HEADER *Header);
