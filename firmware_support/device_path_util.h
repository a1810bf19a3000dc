// Device-path arithmetic: size, validity, copies, appends, instances and file paths.
#pragma once

#include "firmware_support/uefi/device_path.h"

// Bytes up to and including the end-of-path node; 0 for NULL or an invalid path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Walks to the end-of-path node: each node at least 4 bytes, the running total not
// overflowing and leaving room for a 4-byte end node, file-path names terminated, and the
// end node exactly 4 bytes long. A file-path node also needs an even length of at least 6
// (a name holding at least its terminator).
BOOLEAN IsDevicePathWellFormed(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The same test for a path read into a buffer of MaxSize bytes (a variable, a load option):
// the walk never reads past the buffer, and a path that needs more than MaxSize is invalid.
BOOLEAN IsDevicePathWellFormedWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);

// A pool copy, or NULL when the path is NULL or invalid.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// First without its end node followed by all of Second, in one new pool block. One of them
// NULL: a copy of the other; both NULL: a bare end-of-path node. An invalid input: NULL.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second);

#if defined(FW_BOOT_MANAGER_HELPERS)
// A copy of the first instance of *Path ending with an end-of-path node, and its size
// including that node. *Path moves past the instance-end node, or becomes NULL after the last
// instance. A NULL *Path gives NULL and size 0.
EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);

// The device path of Device (when it has one) followed by a file-path node for FileName. NULL
// when FileName is NULL or too long for one node, or Device's own path is invalid.
EFI_DEVICE_PATH_PROTOCOL *MakeFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
#endif
