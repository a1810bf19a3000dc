// Load File protocol (UEFI 2.x, "Protocols - Media Access").
#pragma once

#include "firmware_support/uefi/system_table.h"

// Interface for fetching a boot file; a call with a null Buffer reports the needed size through
// BufferSize for a second call.
inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID =
    FW_GUID(0x56EC3091, 0x954C, 0x11D2, 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_STATUS(EFIAPI *LoadFile)
  (EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
   void *Buffer);
};
