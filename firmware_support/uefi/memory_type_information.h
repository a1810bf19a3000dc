// The memory type information table (PI): the early phase sizes one bucket per memory type from
// it, so that runtime and ACPI memory keep their addresses from boot to boot. The same GUID names
// the HOB holding the table used this boot and the configuration table of the pages in use.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr EFI_GUID EFI_MEMORY_TYPE_INFORMATION_GUID =
    FW_GUID(0x4C19049F, 0x4137, 0x4DD3, 0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA);

// The type of the record that ends a table: EfiMaxMemoryType as the early phase counts the types
// (15; since UEFI 2.9 the enumeration gives 15 to unaccepted memory and ends at 16).
inline constexpr UINT32 kMemoryTypeInformationEnd = 15;

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;  // EFI_MEMORY_TYPE; kMemoryTypeInformationEnd ends a table
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);
