// Putting BiosGuardFmpSetImage on the platform's BIOS firmware-management instance.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr EFI_GUID BiosGuardImageTypeId =
    FW_GUID(0x856D63F0, 0xC15A, 0x5651, 0xB2, 0x78, 0x93, 0x26, 0x01, 0x7D, 0x8E, 0x03);

// Hooks the first firmware-management instance, in handle order, whose first image descriptor
// carries BiosGuardImageTypeId. Returns the status of the handle search when it fails, else
// success (also when no instance qualifies or a descriptor buffer cannot be allocated).
// An instance that reports no descriptor, or a descriptor buffer too small to hold the type, is
// passed over.
EFI_STATUS InstallBiosGuardFmpHook();
