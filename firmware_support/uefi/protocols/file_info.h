// The information types of the file protocol's GetInfo and SetInfo (UEFI 2.x, "Protocols -
// Media Access"): a file's record, the volume's record and the volume label. Each ends in a
// NUL-terminated name whose length makes up the rest of `Size`.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_FILE_INFO_ID =
    FW_GUID(0x09576E92, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
inline constexpr EFI_GUID EFI_FILE_SYSTEM_INFO_ID =
    FW_GUID(0x09576E93, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
inline constexpr EFI_GUID EFI_FILE_SYSTEM_VOLUME_LABEL_ID =
    FW_GUID(0xDB47D7D3, 0xFE81, 0x11D3, 0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);

inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;

struct EFI_FILE_INFO {
  UINT64 Size;  // of the whole record, the name's terminating NUL included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};
inline constexpr UINTN SIZE_OF_EFI_FILE_INFO = 80;  // up to FileName
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == SIZE_OF_EFI_FILE_INFO);

struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
inline constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = 36;  // up to VolumeLabel
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == SIZE_OF_EFI_FILE_SYSTEM_INFO);

struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];
};
