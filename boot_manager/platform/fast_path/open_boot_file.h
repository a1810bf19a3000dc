// Whether a boot file is there: the file named by a path's first file-path node, opened
// read-only on a device's simple file system and closed again.
#pragma once

#include "firmware_support/uefi/device_path.h"

// EFI_DEVICE_ERROR when Path is NULL, is not a known device path or has no file-path node
// (or one whose name is not terminated inside it); otherwise the first failing status of finding
// Device's simple file system, OpenVolume and Open, or EFI_SUCCESS.
EFI_STATUS OpenBootFile(EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL *Path);
