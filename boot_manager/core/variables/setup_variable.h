// The platform's "Setup" variable, which several steps read: its GUID, name and size.
#pragma once

#include "firmware_support/uefi/base.h"

// {EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}
inline constexpr EFI_GUID SetupVariableGuid =
    FW_GUID(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9);
inline constexpr const CHAR16 *kSetupVariableName = u"Setup";
// The size "Setup" has on this platform.
inline constexpr UINTN kSetupVariableSize = 3248;
