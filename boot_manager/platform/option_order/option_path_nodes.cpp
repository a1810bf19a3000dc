/*
 * Steps through a device path in a counted buffer, checking each node's header and length against
 * the bytes left before moving past it.
 */
#include "boot_manager/platform/option_order/option_path_nodes.h"

const EFI_DEVICE_PATH_PROTOCOL *PathNodeWalk::Next() {
  if (Left < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return NULL;
  const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(At);
  const UINTN length = DevicePathNodeLength(node);
  if (IsDevicePathEnd(node) || length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > Left) {
    // With nothing left, later calls return NULL too.
    Left = 0;
    return NULL;
  }
  At += length;
  Left -= length;
  return node;
}
