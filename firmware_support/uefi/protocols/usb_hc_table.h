// The USB stack's host-controller table: the controller areas the boot manager fills, and at its
// start the request block of the final request to the stack.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINTN kUsbRequestBlockSize = 31;
inline constexpr UINT8 kUsbRequestCode = 0x36;     // byte 0 of the request block
inline constexpr UINT8 kUsbRequestSubCode = 0x02;  // byte 3

#pragma pack(push, 1)
struct UsbHcTable {
  UINT8 Reserved000[0x008];
  UINT64 StackReady0;  // both non-zero: the stack can take the final request
  UINT64 StackReady1;
  UINT8 Reserved018[0x3C2 - 0x018];
  UINT8 *XhciArea;
  UINT32 XhciCount;
  UINT8 *EhciArea;
  UINT32 EhciCount;
};
#pragma pack(pop)
static_assert(offsetof(UsbHcTable, StackReady0) == 0x008);
static_assert(offsetof(UsbHcTable, StackReady1) == 0x010);
static_assert(offsetof(UsbHcTable, XhciArea) == 0x3C2);
static_assert(offsetof(UsbHcTable, XhciCount) == 0x3CA);
static_assert(offsetof(UsbHcTable, EhciArea) == 0x3CE);
static_assert(offsetof(UsbHcTable, EhciCount) == 0x3D6);
