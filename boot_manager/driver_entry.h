// The boot manager's driver entry: library set-up, firmware identity, the three protocols.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr CHAR16 kFirmwareVendor[] = u"Orvane Firmworks Co";
inline constexpr UINTN kFirmwareVendorMaxChars = 200;
inline constexpr UINT32 kFirmwareRevision = 0x0005001B;

// Everything the exported entry point does. Each call starts every module structure afresh, so
// a test can run it once per simulated platform.
EFI_STATUS BootManagerDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
