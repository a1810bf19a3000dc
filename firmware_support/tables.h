// Configuration table and HOB lookups.
#pragma once

#include "firmware_support/uefi/hob.h"

// The first configuration table entry with Guid; EFI_NOT_FOUND and *Table = NULL otherwise.
EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, void **Table);

// The first HOB of HobType at Start or after it, or NULL. A walk ends at the end HOB and at a HOB
// too short for its own header. To go on, pass NextHob() of the HOB found.
const EFI_HOB_GENERIC_HEADER *FindNextHob(UINT16 HobType, const void *Start);

// The first GUID-extension HOB named Guid at Start or after it, or NULL.
const EFI_HOB_GUID_TYPE *FindNextGuidHob(const EFI_GUID *Guid, const void *Start);

// The first GUID-extension HOB named Guid in the HOB list, or NULL.
const EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid);
