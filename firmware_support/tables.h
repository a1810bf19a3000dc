// Configuration table and HOB lookups.
#pragma once

#include "firmware_support/uefi/hob.h"

// The first configuration table entry with Guid; EFI_NOT_FOUND and *Table = NULL otherwise.
EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, void **Table);

// The first GUID-extension HOB named Guid, or NULL.
const EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid);
