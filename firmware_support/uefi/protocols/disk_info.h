// Disk Information protocol (PI, volume 5): the raw inquiry and identify data of a disk, and
// the kind of interface that produced them.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_DISK_INFO_PROTOCOL_GUID =
    FW_GUID(0xD432A67F, 0x14DC, 0x484B, 0xB3, 0xBB, 0x3F, 0x02, 0x91, 0x84, 0x93, 0x27);
// Values of Interface.
inline constexpr EFI_GUID EFI_DISK_INFO_IDE_INTERFACE_GUID =
    FW_GUID(0x5E948FE3, 0x26D3, 0x42B5, 0xAF, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8D, 0xEC);
inline constexpr EFI_GUID EFI_DISK_INFO_AHCI_INTERFACE_GUID =
    FW_GUID(0x9E498932, 0x4ABC, 0x45AF, 0xA3, 0x4D, 0x02, 0x47, 0x78, 0x7B, 0xE7, 0xC6);

struct EFI_DISK_INFO_PROTOCOL {
  EFI_GUID Interface;
  EFI_STATUS(EFIAPI *Inquiry)(EFI_DISK_INFO_PROTOCOL *This, void *InquiryData, UINT32 *InquiryDataSize);
  EFI_STATUS(EFIAPI *Identify)(EFI_DISK_INFO_PROTOCOL *This, void *IdentifyData, UINT32 *IdentifyDataSize);
  EFI_STATUS(EFIAPI *SenseData)
  (EFI_DISK_INFO_PROTOCOL *This, void *SenseData, UINT32 *SenseDataSize, UINT8 *SenseDataNumber);
  EFI_STATUS(EFIAPI *WhichIde)(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice);
};
static_assert(offsetof(EFI_DISK_INFO_PROTOCOL, Identify) == 24);

// ATA IDENTIFY DEVICE data (ACS): 256 words; strings hold two characters per word, the first
// in the high byte.
inline constexpr UINT32 kAtaIdentifyDataSize = 512;
inline constexpr UINTN kAtaIdentifySerialOffset = 20;  // words 10-19
inline constexpr UINTN kAtaIdentifySerialSize = 20;
inline constexpr UINTN kAtaIdentifyModelOffset = 54;  // words 27-46
inline constexpr UINTN kAtaIdentifyModelSize = 40;
