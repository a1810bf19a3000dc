// Hand-off blocks (PI, volume 3).
#pragma once

#include "firmware_support/uefi/base.h"

// The key GetHobList() looks up in the configuration table.
inline constexpr EFI_GUID EFI_HOB_LIST_GUID =
    FW_GUID(0x7739F24C, 0x93D7, 0x11D4, 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
inline constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
inline constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
inline constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
inline constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
// Marks a block to be ignored; its length remains valid, so walks step over it.
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
// Ends the list. FindNextHob() stops here before comparing types, so a search for this type itself
// returns NULL.
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// Boot modes.
inline constexpr UINT32 BOOT_WITH_FULL_CONFIGURATION = 0x00;
// Boot modes are separate values, not flags: 0x11 and 0x12 share a bit but are unrelated, so
// compare for equality.
inline constexpr UINT32 BOOT_WITH_MINIMAL_CONFIGURATION = 0x01;
inline constexpr UINT32 BOOT_ASSUMING_NO_CONFIGURATION_CHANGES = 0x02;
inline constexpr UINT32 BOOT_ON_S4_RESUME = 0x05;
inline constexpr UINT32 BOOT_ON_S3_RESUME = 0x11;
inline constexpr UINT32 BOOT_ON_FLASH_UPDATE = 0x12;
inline constexpr UINT32 BOOT_IN_RECOVERY_MODE = 0x20;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Size of the whole block including this header, and thus the distance to the next one.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

// The first block of the list. It carries the boot mode and the memory range the early phase
// worked in.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12);

// The payload starts right after Name, at offset 24. Its size is at most HobLength - 24, since the
// length may include padding to a multiple of 8.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};

// Same start as EFI_HOB_FIRMWARE_VOLUME, plus the names of the volume and of the file it was
// extracted from.
struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);

struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  // Three padding bytes follow, which puts FvName at offset 32 and makes the size 64.
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);

// Points to a capsule in memory by address and length; the capsule is not part of the block.
struct EFI_HOB_UEFI_CAPSULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};

// Does no checks: hob must be non-NULL and its length at least 8. With a length of 0 the result is
// hob itself. FindNextHob() tests the length before it steps.
inline const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(hob) + hob->HobLength);
}

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  // Identifies the purpose of the allocation, such as a stack.
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  // Fills the struct to 40 bytes, a multiple of 8.
  UINT8 Reserved[4];
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);

struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48);

using EFI_RESOURCE_TYPE = UINT32;
using EFI_RESOURCE_ATTRIBUTE_TYPE = UINT32;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_SYSTEM_MEMORY = 0x00000000;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO = 0x00000001;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO = 0x00000002;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_FIRMWARE_DEVICE = 0x00000003;
// The value 4 has no constant here, so the types are not contiguous.
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_RESERVED = 0x00000005;

// Describes a range of the address space as found by the early phase; ResourceType says what it is
// and ResourceAttribute is a bit mask of its properties.
struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
