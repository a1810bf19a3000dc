// The USB stack's record of one xHCI controller, filled by the boot manager in the area it
// allocates: XhciCount record pointers, then XhciCount records, then 256 bytes per controller for
// its USB 3.1/3.2 supported-protocol capabilities.
#pragma once

#include "firmware_support/uefi/base.h"

// Fixes the memory layout the boot manager and the USB stack share for xHCI controllers. The bytes
// per controller are the sum of one pointer, one record and one protocol area: 8 + 536 + 256 =
// 800. With two controllers the pointers take bytes 0-15, the records 16-1087 and the protocol
// areas 1088-1599. A change to any part moves everything behind it.
inline constexpr UINTN kXhciAreaBytesPerController = 800;
inline constexpr UINTN kXhciProtocolAreaSize = 256;
inline constexpr UINTN kXhciProtocolCapabilitySize = 12;  // three dwords
// 256 / 12 rounds down to 21 entries with 4 bytes left over, so Usb3xProtocolCount has to stay
// within 21.
inline constexpr UINTN kXhciProtocolAreaCapacity = kXhciProtocolAreaSize / kXhciProtocolCapabilitySize;

#pragma pack(push, 1)
struct UsbXhciRecord {
  void *Handle;
  // From here to HccParams2 the fields follow the xHCI capability registers, each at its register
  // offset plus 8: HCCPARAMS1, register 0x10, is at 0x18.
  UINT8 CapLength;
  UINT8 Reserved009;
  UINT16 HciVersion;
  UINT32 HcsParams1;
  UINT32 HcsParams2;
  UINT32 HcsParams3;
  UINT32 HccParams1;
  UINT32 DbOff;
  UINT32 RtsOff;
  UINT32 HccParams2;
  UINT64 OperationalBase;
  UINT8 Reserved030[0x038 - 0x030];
  UINT32 LegacySupportOffset;
  // Three dwords hold one whole capability, the same 12 bytes as an entry of Usb3xProtocolArea.
  UINT32 Usb2Protocol[3];
  UINT32 Usb30Protocol[3];
  UINT8 Reserved054[0x058 - 0x054];
  UINT8 *Usb3xProtocolArea;  // kXhciProtocolAreaSize bytes, kXhciProtocolCapabilitySize each
  UINT32 DebugCapabilityOffset;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 Reserved068[0x070 - 0x068];
  // Kept as register bits, not as a byte count: bit n stands for a page of 2^(n+12) bytes, so the
  // value 1 means 4 KiB.
  UINT32 PageSize;  // the operational PAGESIZE register
  UINT8 Reserved074[0x078 - 0x074];
  UINT8 SerialBusRelease;
  UINT8 ContextSize;
  UINT8 Reserved07A[0x080 - 0x07A];
  UINT64 BlockHostAddress;
  UINT64 BlockDeviceAddress;
  void *BlockMapping;
  UINT8 Reserved098[0x0D8 - 0x098];
  // For 8 slots this area takes 0x2000 bytes and ends at block + 0x8400; the rings then need
  // another 0x40000.
  UINT64 SlotArea;          // block + 0x6400: 1 KiB per slot
  UINT64 TransferRingArea;  // after the slot area: 32 KiB per slot
  UINT64 ContextArea;       // after the rings: 32 contexts per slot
  // Lies below SlotArea in the block although it is declared later: field order is not address
  // order.
  UINT64 CommonArea;        // block + 0x940
  UINT64 ScratchpadArray;
  UINT8 Reserved100[0x200 - 0x100];
  UINT8 Usb3xProtocolCount;
  UINT8 Reserved201[0x208 - 0x201];
  UINT64 Pages;
  UINT64 SavedAttributes;
};
#pragma pack(pop)
static_assert(sizeof(UsbXhciRecord) == 536);
static_assert(offsetof(UsbXhciRecord, CapLength) == 0x008);
static_assert(offsetof(UsbXhciRecord, HciVersion) == 0x00A);
static_assert(offsetof(UsbXhciRecord, HcsParams1) == 0x00C);
static_assert(offsetof(UsbXhciRecord, HccParams2) == 0x024);
static_assert(offsetof(UsbXhciRecord, OperationalBase) == 0x028);
static_assert(offsetof(UsbXhciRecord, LegacySupportOffset) == 0x038);
static_assert(offsetof(UsbXhciRecord, Usb2Protocol) == 0x03C);
static_assert(offsetof(UsbXhciRecord, Usb30Protocol) == 0x048);
static_assert(offsetof(UsbXhciRecord, Usb3xProtocolArea) == 0x058);
static_assert(offsetof(UsbXhciRecord, DebugCapabilityOffset) == 0x060);
static_assert(offsetof(UsbXhciRecord, VendorId) == 0x064);
static_assert(offsetof(UsbXhciRecord, DeviceId) == 0x066);
static_assert(offsetof(UsbXhciRecord, PageSize) == 0x070);
static_assert(offsetof(UsbXhciRecord, SerialBusRelease) == 0x078);
static_assert(offsetof(UsbXhciRecord, ContextSize) == 0x079);
static_assert(offsetof(UsbXhciRecord, BlockHostAddress) == 0x080);
static_assert(offsetof(UsbXhciRecord, BlockDeviceAddress) == 0x088);
static_assert(offsetof(UsbXhciRecord, BlockMapping) == 0x090);
static_assert(offsetof(UsbXhciRecord, SlotArea) == 0x0D8);
static_assert(offsetof(UsbXhciRecord, TransferRingArea) == 0x0E0);
static_assert(offsetof(UsbXhciRecord, ContextArea) == 0x0E8);
static_assert(offsetof(UsbXhciRecord, CommonArea) == 0x0F0);
static_assert(offsetof(UsbXhciRecord, ScratchpadArray) == 0x0F8);
static_assert(offsetof(UsbXhciRecord, Usb3xProtocolCount) == 0x200);
static_assert(offsetof(UsbXhciRecord, Pages) == 0x208);
static_assert(offsetof(UsbXhciRecord, SavedAttributes) == 0x210);
// Ties the literal 800 to its parts, so a resized record or protocol area stops the build instead
// of shifting the areas.
static_assert(kXhciAreaBytesPerController == sizeof(void *) + sizeof(UsbXhciRecord) + kXhciProtocolAreaSize);
