/*
 * Decides whether one device path ends with another by comparing raw bytes at each node of
 * matching type and subtype. Both paths are measured first, which bounds the walk and the
 * comparison.
 */
#include "boot_manager/platform/fast_path/path_tail_match.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"

BOOLEAN PathTailMatches(const EFI_DEVICE_PATH_PROTOCOL *Full, const EFI_DEVICE_PATH_PROTOCOL *Tail) {
  if (Full == NULL || Tail == NULL) return FALSE;
  UINTN fullSize = 0;
  UINTN tailSize = 0;
  if (EFI_ERROR(MeasureKnownDevicePath(Full, kKnownDevicePathMaxSize, &fullSize)) ||
      EFI_ERROR(MeasureKnownDevicePath(Tail, kKnownDevicePathMaxSize, &tailSize)))
    return FALSE;
  const UINT8 *start = reinterpret_cast<const UINT8 *>(Full);
  UINTN misses = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Full; node->Type != END_DEVICE_PATH_TYPE;
       node = NextDevicePathNode(node)) {
    const UINTN remaining = fullSize - static_cast<UINTN>(reinterpret_cast<const UINT8 *>(node) - start);
    // With 100 bytes in Full and 30 in Tail, a node at offset 70 can still match, but one at 74
    // leaves only 26.
    if (remaining < tailSize) return FALSE;
    if (node->Type != Tail->Type || node->SubType != Tail->SubType) continue;
    if (CompareBytes(node, Tail, tailSize) == 0) return TRUE;
    if (++misses >= kPathTailMaxMisses) return FALSE;
  }
  return FALSE;
}
