// Capsules as the DXE phase finds them (UEFI, "Capsule Services"; PI, the UEFI capsule HOB).
#pragma once

#include "firmware_support/uefi/hob.h"
#include "firmware_support/uefi/system_table.h"

inline constexpr UINT32 CAPSULE_FLAGS_PERSIST_ACROSS_RESET = 0x00010000;
inline constexpr UINT32 CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE = 0x00020000;
inline constexpr UINT32 CAPSULE_FLAGS_INITIATE_RESET = 0x00040000;

// The configuration table installed under a capsule's GUID for the capsules that ask for it.
struct EFI_CAPSULE_TABLE {
  UINT32 CapsuleArrayNumber;
  void *CapsulePtr[1];  // CapsuleArrayNumber entries
};
static_assert(offsetof(EFI_CAPSULE_TABLE, CapsulePtr) == 8);
static_assert(sizeof(EFI_CAPSULE_TABLE) == 16);

static_assert(offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress) == 8);
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24);
static_assert(offsetof(EFI_CAPSULE_HEADER, Flags) == 20);

// Vendor GUID of the variables that hand capsules across a reset ("CapsuleUpdateData", ...).
inline constexpr EFI_GUID EFI_CAPSULE_VENDOR_GUID =
    FW_GUID(0x711C703F, 0xC285, 0x4B10, 0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2);
