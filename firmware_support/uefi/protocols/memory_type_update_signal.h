// The platform's memory-type update signal: installed when the memory in use may be measured for
// the next boot's memory type information. Only its installation matters; it has no members.
#pragma once

#include "firmware_support/uefi/base.h"

// {3677770F-EFB2-43B2-B8AE-B302E9604882}
inline constexpr EFI_GUID MemoryTypeUpdateSignalProtocolGuid =
    FW_GUID(0x3677770F, 0xEFB2, 0x43B2, 0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82);
