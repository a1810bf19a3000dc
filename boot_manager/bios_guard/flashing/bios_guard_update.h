// The boot-time BIOS Guard update: an _ORVPFAT image written to the flash package by package.
#pragma once

#include "firmware_support/uefi/protocols/firmware_management.h"

// EFI_UNSUPPORTED without BIOS Guard, EFI_INVALID_PARAMETER for an image too short or with a
// malformed header, EFI_NOT_READY for an unknown type or no packages, the configuration
// protocol's lookup failure, EFI_BAD_BUFFER_SIZE when BIOS Guard memory cannot hold a package.
// Nothing is written until the header, the flash order and every package to be written have been
// checked. Then the result is the first error: the flash-order failure (the regions of flag 1 are
// still written, in table order), else the first package BIOS Guard refused (EFI_ACCESS_DENIED;
// its region stops there, the others are still written), else success.
// Progress, when not NULL, hears 1 to 100 once per package written.
EFI_STATUS BiosGuardUpdate(const void *Image, UINTN ImageSize,
                           EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress);
