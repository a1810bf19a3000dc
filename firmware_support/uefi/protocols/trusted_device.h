// The platform's trusted-device setup protocol. Neither member takes the interface pointer: the
// platform keeps one instance.
#pragma once

#include "firmware_support/uefi/base.h"

// {6801ACDD-0EB2-48F7-BED9-8FABA3066E9D}
inline constexpr EFI_GUID TrustedDeviceProtocolGuid =
    FW_GUID(0x6801ACDD, 0x0EB2, 0x48F7, 0xBE, 0xD9, 0x8F, 0xAB, 0xA3, 0x06, 0x6E, 0x9D);

// The two values the boot manager hands to Configure; their meaning is the platform's.
inline constexpr UINT32 kTrustedDeviceConfigureA = 0xFF150000;
inline constexpr UINT32 kTrustedDeviceConfigureB = 0x00920000;

struct TrustedDeviceProtocol {
  // TRUE: the trusted consoles are to be connected now. Info is byte 7 of the platform
  // information.
  BOOLEAN(EFIAPI *WantsTrustedConsoles)(UINT8 Info);
  // EFI_SUCCESS or EFI_ALREADY_STARTED: trusted-device support is on.
  EFI_STATUS(EFIAPI *Configure)(UINT32 A, UINT32 B, UINT8 Info, UINT8 D);
};
static_assert(offsetof(TrustedDeviceProtocol, WantsTrustedConsoles) == 0x00);
static_assert(offsetof(TrustedDeviceProtocol, Configure) == 0x08);
