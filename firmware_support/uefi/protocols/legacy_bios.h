// Legacy BIOS protocol of a compatibility support module (CSM specification): the boot manager
// calls only GetBbsInfo, and reads the BBS table it returns.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_LEGACY_BIOS_PROTOCOL_GUID =
    FW_GUID(0xDB9A1E3D, 0x45CB, 0x4ABB, 0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D);

#pragma pack(push, 1)
struct BBS_TABLE {
  UINT16 BootPriority;  // kBbsIgnoreEntry: not a boot device
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  UINT16 StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;  // real-mode address of an ASCII description
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;  // IBV1 and IBV2 together: the EFI handle of the device
  UINT32 IBV2;
};
#pragma pack(pop)
static_assert(sizeof(BBS_TABLE) == 69);
static_assert(offsetof(BBS_TABLE, DeviceType) == 20);
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 28);
static_assert(offsetof(BBS_TABLE, IBV1) == 61);

inline constexpr UINT16 kBbsIgnoreEntry = 0xFFFF;

// BBS device types.
inline constexpr UINT16 BBS_FLOPPY = 0x01;
inline constexpr UINT16 BBS_HARDDISK = 0x02;
inline constexpr UINT16 BBS_CDROM = 0x03;
inline constexpr UINT16 BBS_PCMCIA = 0x04;
inline constexpr UINT16 BBS_USB = 0x05;
inline constexpr UINT16 BBS_EMBED_NETWORK = 0x06;
inline constexpr UINT16 BBS_BEV_DEVICE = 0x80;

struct EFI_LEGACY_BIOS_PROTOCOL {
  void *Int86;
  void *FarCall86;
  void *CheckPciRom;
  void *InstallPciRom;
  void *LegacyBoot;
  void *UpdateKeyboardLedStatus;
  EFI_STATUS(EFIAPI *GetBbsInfo)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, void **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  void *ShadowAllLegacyOproms;
  void *PrepareToBootEfi;
  void *GetLegacyRegion;
  void *CopyLegacyRegion;
  void *BootUnconventionalDevice;
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
