/*
 * Walks a device path node by node and accepts it only when the end-of-path node is reached within
 * both the buffer and the size limit. IsKnownDevicePath is the same walk without the size result.
 */
#include "boot_manager/core/device_paths/known_device_path.h"

namespace {

bool IsKnownNodeType(UINT8 Type) {
  switch (Type) {
    case HARDWARE_DEVICE_PATH:
    case ACPI_DEVICE_PATH:
    case MESSAGING_DEVICE_PATH:
    case MEDIA_DEVICE_PATH:
    case BBS_DEVICE_PATH:
    case END_DEVICE_PATH_TYPE:
      return true;
    default:
      return false;
  }
}

}  // namespace

EFI_STATUS MeasureKnownDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN BufferSize, UINTN *Size) {
  if (Size != NULL) *Size = 0;
  if (Path == NULL) return EFI_INVALID_PARAMETER;

  const UINT8 *bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN total = 0;
  for (;;) {
    // Cannot wrap: a node longer than what was left has already been refused, so total never
    // exceeds BufferSize.
    const UINTN left = BufferSize - total;
    if (left < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_INVALID_PARAMETER;
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes + total);
    const UINT16 length = DevicePathNodeLength(node);
    // The lower bound also keeps the walk moving, since a node of length 0 would be visited
    // forever.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > left) return EFI_INVALID_PARAMETER;
    if (!IsKnownNodeType(node->Type)) return EFI_INVALID_PARAMETER;
    // Added before the end test, so a path of one 12-byte node and its 4-byte end node measures
    // 16.
    total += length;
    if (total > kKnownDevicePathMaxSize) return EFI_INVALID_PARAMETER;
    if (IsDevicePathEnd(node)) break;
  }
  if (Size != NULL) *Size = total;
  return EFI_SUCCESS;
}

EFI_STATUS IsKnownDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN BufferSize) {
  return MeasureKnownDevicePath(Path, BufferSize, NULL);
}
