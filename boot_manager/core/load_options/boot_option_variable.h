// Boot#### and BootOrder as variables: their names, attributes and the writes the load-option
// steps make.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr UINT32 kBootOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kBootCurrentAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

inline constexpr const CHAR16 *kBootOrderName = u"BootOrder";
inline constexpr const CHAR16 *kBootCurrentName = u"BootCurrent";

// "Boot" and four hexadecimal digits and the terminator.
inline constexpr UINTN kBootOptionNameLength = 9;
using BootOptionName = CHAR16[kBootOptionNameLength];

enum class HexDigits { Upper, Lower };

// "Boot%04X" (the name this boot manager writes) or "Boot%04x" (a name some tools wrote).
void FormatBootOptionName(UINT16 Number, HexDigits Digits, BootOptionName Name);

// Writes Name under the global-variable GUID with attributes NV+BS+RT; Size 0 deletes it.
EFI_STATUS WriteBootVariable(const CHAR16 *Name, UINTN Size, const void *Data);

// The variable exists under the global-variable GUID (a zero-size read does not report
// EFI_NOT_FOUND).
BOOLEAN BootVariableExists(const CHAR16 *Name);
