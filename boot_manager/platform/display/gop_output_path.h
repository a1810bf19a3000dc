// "OrvGopOutputDp", the display output the graphics output is to start on.
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/system_table.h"

// EFI_SUCCESS with a pool copy of the stored path (the caller frees it) and its size;
// EFI_NOT_FOUND when there is none; EFI_COMPROMISED_DATA when the value is not exactly one
// well-formed path; other read failures as they come.
EFI_STATUS ReadGopOutputDp(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);

void DeleteGopOutputDp();

// Some graphics output handle has a device path of exactly these bytes.
BOOLEAN GraphicsOutputHasPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);

// The stored path is connected; it is deleted when it is damaged or no graphics output has
// exactly that path afterwards.
void ValidateStoredGopOutput();
