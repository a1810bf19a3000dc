// The USB stack's record of one EHCI controller: EhciCount record pointers, then the records.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINTN kEhciAreaBytesPerController = 28;
inline constexpr UINTN kEhciBlockPages = 32;  // 128 KiB
// A shared EHCI allocation gives each controller this many pages, its block from page 1 on.
inline constexpr UINTN kEhciSharedPagesPerController = 33;

#pragma pack(push, 1)
struct UsbEhciRecord {
  void *Handle;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT64 BlockHostAddress;
};
#pragma pack(pop)
static_assert(sizeof(UsbEhciRecord) == 20);
static_assert(offsetof(UsbEhciRecord, VendorId) == 8);
static_assert(offsetof(UsbEhciRecord, BlockHostAddress) == 12);
static_assert(kEhciAreaBytesPerController == sizeof(void *) + sizeof(UsbEhciRecord));
