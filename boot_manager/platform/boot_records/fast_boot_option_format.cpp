/*
 * Sizes, reads and writes the FastBootOption layout. Decoding accepts a buffer only if path, size
 * field and data fill it exactly, and encoding produces that same layout into a buffer the caller
 * has sized with FastBootOptionSize.
 */
#include "boot_manager/platform/boot_records/fast_boot_option_format.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/memory.h"

UINTN FastBootOptionSize(UINTN PathSize, UINT32 OptionalDataSize) {
  return PathSize + sizeof(UINT32) + OptionalDataSize;
}

BOOLEAN DecodeFastBootOption(const void *Record, UINTN Size, FastBootOptionFields *Fields) {
  if (Record == NULL) return FALSE;
  const auto *path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Record);
  UINTN pathSize = 0;
  if (EFI_ERROR(MeasureKnownDevicePath(path, Size, &pathSize))) return FALSE;
  // Cannot go below zero, as the path was measured within Size. With Size 62 and a 50-byte path,
  // 12 bytes are left, so the size field must say 8.
  const UINTN left = Size - pathSize;
  if (left < sizeof(UINT32)) return FALSE;
  const UINT8 *sizeField = static_cast<const UINT8 *>(Record) + pathSize;
  // Device paths can have any byte length, so the field after one may be unaligned.
  const UINT32 dataSize = ReadUnaligned32(sizeField);
  // Compared with what is left rather than added to the path's size: no sum can wrap.
  if (dataSize != left - sizeof(UINT32)) return FALSE;
  if (Fields != NULL) {
    // Path and OptionalData point into Record and are valid only as long as that buffer is.
    Fields->Path = path;
    Fields->PathSize = pathSize;
    Fields->OptionalDataSize = dataSize;
    Fields->OptionalData = dataSize == 0 ? NULL : sizeField + sizeof(UINT32);
  }
  return TRUE;
}

void EncodeFastBootOption(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize, const UINT8 *OptionalData,
                          UINT32 OptionalDataSize, UINT8 *Out) {
  CopyMem(Out, Path, PathSize);
  CopyMem(Out + PathSize, &OptionalDataSize, sizeof OptionalDataSize);
  if (OptionalDataSize != 0) CopyMem(Out + PathSize + sizeof(UINT32), OptionalData, OptionalDataSize);
}
