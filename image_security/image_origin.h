// Where an image comes from, decided from its device path.
#pragma once

#include "firmware_support/uefi/device_path.h"

enum ImageOrigin : UINT8 {
  OriginUnknown = 0,
  OriginTrustedFirmware = 1,
  OriginOptionRom = 2,
  OriginRemovableMedia = 3,
  OriginFixedMedia = 4,
};

// The vendor GUID of the media node under which a platform component loads images through the
// load-file protocol.
inline constexpr EFI_GUID LOAD_FILE_IMAGE_VENDOR_GUID =
    FW_GUID(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12);

// The first node of Path that has a row in the classification table decides, through that
// row's rule; a path where no node has a row, and a NULL or malformed path, is OriginUnknown.
ImageOrigin ClassifyImage(const EFI_DEVICE_PATH_PROTOCOL *Path);
