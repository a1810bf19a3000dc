// The USB stack's global data, reached through the first member of its support protocol. Its
// layout belongs to the stack; the fields below are those the boot manager reads and writes.
#pragma once

#include "firmware_support/uefi/base.h"

struct UsbHcTable;

// Flags.
inline constexpr UINT32 kUsbFlagEhciHandled = 0x00200000;
inline constexpr UINT32 kUsbFlagSharedEhciAllocation = 0x00400000;
inline constexpr UINT32 kUsbFlagSharedXhciAllocation = 0x00800000;
inline constexpr UINT32 kUsbFlagMapXhciMemory = 0x01000000;
// What preparation sets when the platform wants shared, DMA-mapped controller memory.
inline constexpr UINT32 kUsbFlagsSharedMapped = kUsbFlagSharedEhciAllocation | kUsbFlagMapXhciMemory;

// HcOptions.
inline constexpr UINT32 kUsbHcOptionEhci = 0x004;
inline constexpr UINT32 kUsbHcOptionXhci = 0x008;
inline constexpr UINT32 kUsbHcOptionBehindBridges = 0x400;

// MemoryOptions.
inline constexpr UINT8 kUsbMemoryBootServicesOnly = 0x10;

#pragma pack(push, 1)
struct UsbGlobalData {
  UINT32 Flags;
  UINT8 Reserved004[0x6A1 - 0x004];
  UsbHcTable *HcTable;
  UINT8 Reserved6A9[0x6C9 - 0x6A9];
  UINT32 HcOptions;
  UINT8 Reserved6CD[0x6CF - 0x6CD];
  // 0: the platform wants shared, DMA-mapped memory (kUsbFlagsSharedMapped); non-zero lets the
  // final request be sent.
  UINT8 ControllerMemoryMode;
  UINT8 Reserved6D0[0x71A - 0x6D0];
  UINT8 RequestValue;  // handed to the final request
  UINT8 Reserved71B[0x766 - 0x71B];
  UINT8 RequestEnabled;  // 0 skips the final request
  UINT8 Reserved767[0x921 - 0x767];
  // kUsbMemoryBootServicesOnly: boot-services data, no final request, no published xHCI memory.
  UINT8 MemoryOptions;
};
#pragma pack(pop)
static_assert(offsetof(UsbGlobalData, Flags) == 0x000);
static_assert(offsetof(UsbGlobalData, HcTable) == 0x6A1);
static_assert(offsetof(UsbGlobalData, HcOptions) == 0x6C9);
static_assert(offsetof(UsbGlobalData, ControllerMemoryMode) == 0x6CF);
static_assert(offsetof(UsbGlobalData, RequestValue) == 0x71A);
static_assert(offsetof(UsbGlobalData, RequestEnabled) == 0x766);
static_assert(offsetof(UsbGlobalData, MemoryOptions) == 0x921);
