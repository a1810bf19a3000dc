// ACPI S3 save protocol (Framework/PI): S3Save records the platform state the S3 resume path
// restores.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_ACPI_S3_SAVE_PROTOCOL_GUID =
    FW_GUID(0x125F2DE1, 0xFB85, 0x440C, 0xA5, 0x4C, 0x4D, 0x99, 0x35, 0x8A, 0x8D, 0x38);

struct EFI_ACPI_S3_SAVE_PROTOCOL {
  EFI_STATUS(EFIAPI *GetLegacyMemorySize)(EFI_ACPI_S3_SAVE_PROTOCOL *This, UINTN *Size);
  EFI_STATUS(EFIAPI *S3Save)(EFI_ACPI_S3_SAVE_PROTOCOL *This, void *LegacyMemoryAddress);
};
