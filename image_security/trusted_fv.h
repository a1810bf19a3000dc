// The ROM layout of the platform and the firmware volumes whose contents count as platform
// firmware.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID ROM_LAYOUT_TABLE_GUID =
    FW_GUID(0x00781CA1, 0x5DE3, 0x405F, 0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84);
inline constexpr EFI_GUID ROM_LAYOUT_FILE_GUID =
    FW_GUID(0xC91C3C17, 0xFC74, 0x46E5, 0xBD, 0xBE, 0x6F, 0x48, 0x6A, 0x5A, 0x9F, 0x3C);
inline constexpr EFI_GUID READY_TO_BOOT_EVENT_GROUP_GUID =
    FW_GUID(0x7CE88FB3, 0x4BD7, 0x4679, 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B);

// The ROM layout table: a block in the form of a GUID-extension HOB.
inline constexpr UINTN kRomLayoutHeaderSize = 40;
inline constexpr UINTN kRomLayoutRecordHeaderSize = 8;  // UINT32 offset of the record, UINT32 0
inline constexpr UINT32 kRomLayoutBuiltStride = 48;
inline constexpr UINT32 kRomLayoutFileSignature = 0x4C4D4F52;  // "ROML"
inline constexpr UINTN kRomLayoutFileHeaderSize = 32;          // after the section's subtype GUID too

// The fields of a ROM area this driver reads; areas are at least this long.
inline constexpr UINTN kRomAreaMinimumSize = 40;
inline constexpr UINTN kRomAreaNameOffset = 0;
inline constexpr UINTN kRomAreaBaseOffset = 16;
inline constexpr UINTN kRomAreaSizeOffset = 28;
inline constexpr UINTN kRomAreaAttributesOffset = 36;
inline constexpr UINT32 kRomAreaTrusted = 0x200;

inline constexpr UINTN kTrustedFvListGrowth = 10;

struct TrustedFvState {
  // The ROM layout block in use (the configuration table's, the HOB's or one built from the
  // file) and the areas copied out of it.
  const UINT8 *RomLayout;
  UINT8 *Areas;
  UINTN AreaSize;
  UINTN AreaCount;
  // Volumes accepted so far.
  EFI_HANDLE *TrustedFvList;
  UINTN TrustedFvCount;
  UINTN TrustedFvCapacity;
  // Tracking of new volumes until ready to boot.
  EFI_EVENT FvNotifyEvent;
  void *FvRegistration;
  EFI_EVENT ReadyToBootEvent;
};

extern TrustedFvState gTrustedFv;

// Forgets everything (driver entry, and tests that start over).
void ResetTrustedFvState();

// Finds the ROM layout table (configuration table, HOB, or the ROM layout file on a firmware
// volume) and copies its areas; a table that came from the HOB is installed as a
// configuration table.
void LoadRomLayout();

// Watches new FV2 instances, adding the trusted ones to the list, until ready to boot.
void StartFvTracking();

BOOLEAN IsTrustedFv(EFI_HANDLE Fv);
BOOLEAN IsInTrustedFvList(EFI_HANDLE Fv);
