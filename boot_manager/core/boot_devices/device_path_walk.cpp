/*
 * Walks, measures and copies device paths, and finds the handles behind them. The walks step by
 * node length and take each node from NodeWithin, whose checks keep them inside the given size and
 * moving forward. A node that fails the checks ends a walk, and what that means differs:
 * BoundedPathSize reports failure, while LastMessagingNode and LastNodeOffsetBefore keep what they
 * found so far.
 */
#include "boot_manager/core/boot_devices/device_path_walk.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"

const EFI_DEVICE_PATH_PROTOCOL *NodeWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Offset) {
  // Testing Offset > Size first keeps the subtraction from wrapping. With Size 10 and Offset 8 two
  // bytes are left, too few for a node header, so its length is not read.
  if (Path == NULL || Offset > Size || Size - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return NULL;
  const auto *node =
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Path) + Offset);
  const UINT16 length = DevicePathNodeLength(node);
  // A length below the header size must fail: with length 0 the walks would stay at one offset
  // forever.
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > Size - Offset) return NULL;
  return node;
}

UINTN BoundedPathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, MaxSize, offset);
    if (node == NULL) return 0;
    // The length is added before the end test so that the end node is counted: nodes of 12 and 6
    // bytes plus a 4-byte end node give 22.
    offset += DevicePathNodeLength(node);
    if (IsDevicePathEnd(node)) return offset;
  }
}

const EFI_DEVICE_PATH_PROTOCOL *DevicePathOfHandle(EFI_HANDLE Handle, UINTN *Size) {
  *Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *path = NULL;
  if (Handle == NULL || EFI_ERROR(gServices.BootServices->HandleProtocol(
                            Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void **>(&path))))
    return NULL;
  if (EFI_ERROR(MeasureKnownDevicePath(path, kKnownDevicePathMaxSize, Size))) return NULL;
  return path;
}

// Bytes must lie on a node boundary inside Path, as nothing here checks it; 0 gives a lone end
// node. The caller owns the copy, and gets NULL when the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *CopyPathPrefix(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Bytes) {
  auto *copy = static_cast<UINT8 *>(PoolAlloc(Bytes + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (copy == NULL) return NULL;
  CopyMem(copy, Path, Bytes);
  auto *end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy + Bytes);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy);
}

EFI_HANDLE HandleAtExactPath(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE handle = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateDevicePath(Protocol, &remaining, &handle))) return NULL;
  // LocateDevicePath accepts the closest match along the path, so a leftover node means that the
  // handle belongs to a parent device.
  if (remaining == NULL || !IsDevicePathEnd(remaining)) return NULL;
  return handle;
}

const EFI_DEVICE_PATH_PROTOCOL *LastMessagingNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const EFI_DEVICE_PATH_PROTOCOL *last = NULL;
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) return last;
    if (node->Type == MESSAGING_DEVICE_PATH) last = node;
    offset += DevicePathNodeLength(node);
  }
}

const EFI_DEVICE_PATH_PROTOCOL *FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINT8 Type,
                                         UINT8 SubType) {
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) return NULL;
    if (node->Type == Type && node->SubType == SubType) return node;
    offset += DevicePathNodeLength(node);
  }
}

BOOLEAN HandleHas(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  void *iface = NULL;
  return Handle != NULL && !EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, Protocol, &iface));
}

// Nodes at 0, 12 and 18 with the end node at 24: Limit 24 gives 18, then 18 gives 12 and 12 gives
// 0. Limit 0 gives 0 again, so an upward walk has to stop there itself.
UINTN LastNodeOffsetBefore(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Limit) {
  UINTN last = 0;
  for (UINTN offset = 0; offset < Limit;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL) break;
    last = offset;
    offset += DevicePathNodeLength(node);
  }
  return last;
}
