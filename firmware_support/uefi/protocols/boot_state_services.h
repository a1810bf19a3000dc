// Two services of other platform firmware that the boot records consult: one that reports
// whether a first-boot order is still pending (which rules fast boot out), and the platform's
// boot-state service, told once the devices are connected. Only the members called are fixed.
#pragma once

#include "firmware_support/uefi/base.h"

// {3DDAEF04-53C3-4F37-BC84-A7CCE3B2C823}
inline constexpr EFI_GUID FirstBootFlagProtocolGuid =
    FW_GUID(0x3DDAEF04, 0x53C3, 0x4F37, 0xBC, 0x84, 0xA7, 0xCC, 0xE3, 0xB2, 0xC8, 0x23);

// The only revision whose flag member is called.
inline constexpr UINT32 kFirstBootFlagRevision = 12;

// A UINT32 revision, then pointer-sized members; the twentieth (byte 152) writes the flag.
struct FirstBootFlagProtocol {
  UINT32 Revision;
  UINT32 Padding;
  void *Members1To18[18];
  void(EFIAPI *ReadFirstBootFlag)(UINT8 *Flag);
};
static_assert(offsetof(FirstBootFlagProtocol, ReadFirstBootFlag) == 152);

// {93598EAC-C62B-4DBB-9676-E05E8CC38444}
inline constexpr EFI_GUID BootStateServiceProtocolGuid =
    FW_GUID(0x93598EAC, 0xC62B, 0x4DBB, 0x96, 0x76, 0xE0, 0x5E, 0x8C, 0xC3, 0x84, 0x44);

// Only the second member is called, without arguments, at TPL_CALLBACK.
struct BootStateServiceProtocol {
  void *Member0;
  void(EFIAPI *OnDevicesConnected)();
};
static_assert(offsetof(BootStateServiceProtocol, OnDevicesConnected) == 8);
