// "FastBootOption": the option the platform booted last, as the fast path boots it again. The
// same layout is what the fast-boot policy's LastBootRecord points to.
//
//   a whole device path, end node included | UINT32 OptionalDataSize | OptionalDataSize bytes
//
// The optional data are the raw bytes of the Boot#### value after its FilePathList (a firmware
// prefix included).
#pragma once

#include "firmware_support/uefi/device_path.h"

struct FastBootOptionFields {
  const EFI_DEVICE_PATH_PROTOCOL *Path;
  UINTN PathSize;             // end node included
  const UINT8 *OptionalData;  // NULL when OptionalDataSize is 0
  UINT32 OptionalDataSize;
};

// Bytes of a record holding a path of PathSize bytes and OptionalDataSize bytes of data.
UINTN FastBootOptionSize(UINTN PathSize, UINT32 OptionalDataSize);

// TRUE when Record's Size bytes are exactly one record: a known device path that ends inside
// them, the four size bytes after it, and that many bytes of data filling the rest. Nothing
// outside the Size bytes is read. Fields, when not NULL, is filled for a valid record.
BOOLEAN DecodeFastBootOption(const void *Record, UINTN Size, FastBootOptionFields *Fields);

// Writes the record into Out, which holds FastBootOptionSize(PathSize, OptionalDataSize) bytes.
void EncodeFastBootOption(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize, const UINT8 *OptionalData,
                          UINT32 OptionalDataSize, UINT8 *Out);
