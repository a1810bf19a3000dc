/*
 * Finds the disk behind a partition by cutting nodes off the end of the partition's device path
 * and asking the firmware which block I/O handle serves each shorter prefix. Every failure on the
 * way gives back the handle passed in.
 */
#include "boot_manager/core/boot_devices/whole_disk.h"

#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"

namespace {

BOOLEAN IsPartition(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                       reinterpret_cast<void **>(&blockIo))))
    return FALSE;
  return blockIo != NULL && blockIo->Media != NULL && blockIo->Media->LogicalPartition;
}

}  // namespace

EFI_HANDLE WholeDiskOf(EFI_HANDLE Handle) {
  if (Handle == NULL || !IsPartition(Handle)) return Handle;
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Handle, &size);
  if (path == NULL) return Handle;

  // Each round drops the last node of the remaining prefix; a prefix without nodes is the root,
  // where the walk stops.
  UINTN cut = LastNodeOffsetBefore(path, size, size - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  while (cut > 0) {
    EFI_DEVICE_PATH_PROTOCOL *prefix = CopyPathPrefix(path, cut);
    if (prefix == NULL) return Handle;
    // LocateDevicePath advances the pointer it is given, so prefix is kept apart for PoolFree.
    EFI_DEVICE_PATH_PROTOCOL *remaining = prefix;
    EFI_HANDLE found = NULL;
    const BOOLEAN located =
        !EFI_ERROR(gServices.BootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &remaining, &found));
    PoolFree(prefix);
    if (located && found != Handle && !IsPartition(found)) return found;
    cut = LastNodeOffsetBefore(path, size, cut);
  }
  return Handle;
}
