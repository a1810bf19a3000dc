// Booting one load option: loading its image (with the search for a moved partition and the
// removable-media file as fallbacks), handing it its optional data and starting it.
#pragma once

#include "firmware_support/uefi/device_path.h"

// The path of the removable-media boot file appended to a device's path: "\EFI\BOOT\BOOTX64.EFI".
inline constexpr UINTN kRemovableMediaFileNodeLength = 48;

// Two hard-drive nodes name the same partition: the same PartitionNumber, SignatureType and
// 16-byte Signature (where the partition starts and how large it is may differ).
BOOLEAN IsSamePartition(const HARDDRIVE_DEVICE_PATH *A, const HARDDRIVE_DEVICE_PATH *B);

// The last node of Path before its end node when it is a whole hard-drive node; NULL otherwise.
const HARDDRIVE_DEVICE_PATH *LastHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The device path of the first Block I/O handle on a logical partition whose path ends with a
// hard-drive node of the same partition as Wanted; NULL when there is none. Owned by the handle.
const EFI_DEVICE_PATH_PROTOCOL *FindPartitionPath(const HARDDRIVE_DEVICE_PATH *Wanted);

// Loads Path (boot policy, the boot manager as parent). When that fails and Path starts with a
// hard-drive node, the partition it names is looked up by FindPartitionPath and its path, with
// the nodes Path has after the hard-drive node, is loaded instead. When that fails too, the
// removable-media file on the partition found (or on Path) is loaded. An image that is loaded
// and then not started is unloaded. A loader image gets OptionalData as its load options (when
// OptionalDataSize is not 0); SignalReadyToBoot(Number) and StartImage follow. Returns the first
// error that ends it, or StartImage's status; EFI_INVALID_PARAMETER when Path is not a known
// device path, EFI_UNSUPPORTED when the image is not a loader.
EFI_STATUS BootLoadOption(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 Number, void *OptionalData,
                          UINT32 OptionalDataSize);

// BootCurrent := Number (unless it is 0xFFFF), the ready-to-boot event group signalled, and the
// ready-to-boot progress code reported.
void SignalReadyToBoot(UINT16 Number);
