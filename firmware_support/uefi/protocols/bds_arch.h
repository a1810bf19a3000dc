/*
 * Declares the interface through which the DXE core hands control to boot device selection.
 */
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_BDS_ARCH_PROTOCOL_GUID =
    FW_GUID(0x665E3FF6, 0x46CC, 0x11D4, 0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);

struct EFI_BDS_ARCH_PROTOCOL {
  void(EFIAPI *Entry)(EFI_BDS_ARCH_PROTOCOL *This);
};
