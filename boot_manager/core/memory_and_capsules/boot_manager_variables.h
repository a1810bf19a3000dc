// The small global variables the boot manager owns outright: what it tells the OS it supports,
// and which option it is starting.
#pragma once

#include "firmware_support/uefi/system_table.h"

// Volatile variables of the boot manager: visible at runtime, gone at the next reset.
inline constexpr UINT32 kVolatileGlobalAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// BootOptionSupport bits (UEFI, "Boot Manager Capabilities").
inline constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_KEY = 0x00000001;
inline constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_APP = 0x00000002;
inline constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_SYSPREP = 0x00000010;
inline constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_COUNT = 0x00000300;  // up to 3 keys in a key option

// OsIndicationsSupported bits (UEFI, "OS Indications").
inline constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x01;
inline constexpr UINT64 EFI_OS_INDICATIONS_TIMESTAMP_REVOCATION = 0x02;
inline constexpr UINT64 EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED = 0x04;
inline constexpr UINT64 EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED = 0x08;
inline constexpr UINT64 EFI_OS_INDICATIONS_CAPSULE_RESULT_VAR_SUPPORTED = 0x10;

struct BootManagerVariable {
  const CHAR16 *Name;
  UINT32 Attributes;
  UINTN Size;  // bytes of Value written, little-endian
  UINT64 Value;
};

// Published before the platform's boot flow starts.
inline constexpr BootManagerVariable kBootManagerCapabilities[] = {
    {u"BootOptionSupport", kVolatileGlobalAttributes, sizeof(UINT32),
     EFI_BOOT_OPTION_SUPPORT_KEY | EFI_BOOT_OPTION_SUPPORT_APP | EFI_BOOT_OPTION_SUPPORT_SYSPREP |
         EFI_BOOT_OPTION_SUPPORT_COUNT},
    {u"OsIndicationsSupported", kVolatileGlobalAttributes, sizeof(UINT64),
     EFI_OS_INDICATIONS_BOOT_TO_FW_UI | EFI_OS_INDICATIONS_TIMESTAMP_REVOCATION |
         EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED | EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED |
         EFI_OS_INDICATIONS_CAPSULE_RESULT_VAR_SUPPORTED},
};
static_assert(kBootManagerCapabilities[0].Value == 0x313);
static_assert(kBootManagerCapabilities[1].Value == 0x1F);

// Writes every variable of kBootManagerCapabilities; a failed write is ignored.
void PublishBootManagerCapabilities();

// BootCurrent: the number of the option being started.
EFI_STATUS SetBootCurrent(UINT16 OptionNumber);
