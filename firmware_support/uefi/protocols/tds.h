// The platform's TDS protocol: only its presence is looked at, as the sign that the keyboard
// order and toggle state of the trusted-device setup apply.
#pragma once

#include "firmware_support/uefi/base.h"

// {855A45B1-36B7-42C5-8997-ECECF81A479C}
inline constexpr EFI_GUID TdsProtocolGuid =
    FW_GUID(0x855A45B1, 0x36B7, 0x42C5, 0x89, 0x97, 0xEC, 0xEC, 0xF8, 0x1A, 0x47, 0x9C);
