// What name providers and description builders read of a boot option: the device it was
// matched with this boot, that device's BBS entry, and the option's own paths.
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/protocols/legacy_bios.h"
#include "firmware_support/uefi/system_table.h"

struct NamedDevice {
  EFI_HANDLE DeviceHandle;
  INT16 BbsIndex;
  const BBS_TABLE *BbsEntry;
  const EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINTN FilePathListSize;
};

// The characters written into Buffer (terminator not counted), 0 when it has nothing to say.
using DeviceTextProvider = UINTN (*)(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);

// Texts built for names and descriptions are at most this long, terminator included.
inline constexpr UINTN kDeviceTextChars = 1024;
