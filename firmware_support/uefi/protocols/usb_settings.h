// The platform USB stack's settings protocol: its first member points at the stack's settings, of
// which one byte is saved and restored around a limited-USB boot.
#pragma once

#include "firmware_support/uefi/base.h"

// {5859CB76-6BEF-468A-BE2D-B3DD1A27F012}
inline constexpr EFI_GUID UsbSettingsProtocolGuid =
    FW_GUID(0x5859CB76, 0x6BEF, 0x468A, 0xBE, 0x2D, 0xB3, 0xDD, 0x1A, 0x27, 0xF0, 0x12);

inline constexpr UINTN kUsbSettingsSavedByteOffset = 0x2F;

struct UsbSettingsProtocol {
  UINT8 *Settings;  // at least kUsbSettingsSavedByteOffset + 1 bytes
};
