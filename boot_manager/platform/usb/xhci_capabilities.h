// The xHCI extended capabilities a controller lists in its register space, walked from
// HCCPARAMS1's pointer: legacy support, supported protocols (USB 2, 3.0, 3.1/3.2) and debug.
//
// The registers come from outside the firmware (a damaged or absent controller reads garbage or
// all ones), so the walk is bounded: it ends at a zero next pointer, at an all-ones dword, at a
// capability outside the register window, or after kMaxXhciExtendedCapabilities entries.
#pragma once

#include "firmware_support/uefi/base.h"

// The register window a controller decodes at least (the smallest xHCI BAR).
inline constexpr UINT64 kXhciRegisterWindow = 0x10000;
inline constexpr UINTN kMaxXhciExtendedCapabilities = 64;

inline constexpr UINT8 kXhciCapabilityLegacySupport = 1;
inline constexpr UINT8 kXhciCapabilitySupportedProtocol = 2;
inline constexpr UINT8 kXhciCapabilityDebug = 10;

// Reads the register dword at Offset of a controller's register space.
struct XhciRegisterReader {
  UINT32 (*Read32)(const void *Context, UINT64 Offset);
  const void *Context;
};

struct XhciProtocolCapability {
  UINT32 Dwords[3];
};

struct XhciCapabilityScan {
  UINT32 LegacySupportOffset;  // 0: none
  UINT32 DebugOffset;          // 0: none
  BOOLEAN HasUsb2, HasUsb30;
  XhciProtocolCapability Usb2, Usb30;
  // USB 3.1/3.2 capabilities (major 3, minor 0x01, 0x10 or 0x20), at most the area holds.
  UINT8 Usb3xCount;
  XhciProtocolCapability Usb3x[21];
  UINTN Visited;  // capabilities walked
};
static_assert(sizeof(XhciCapabilityScan::Usb3x) / sizeof(XhciProtocolCapability) == 21);

// Walks the list from HCCPARAMS1 (its bits 16-31 are the first capability's offset in dwords).
// A protocol capability of the same kind seen again replaces the earlier one (USB 2, 3.0); 3.1/3.2
// ones beyond the area's capacity are not kept.
void ScanXhciCapabilities(const XhciRegisterReader &Reader, UINT32 HccParams1, XhciCapabilityScan *Scan);
