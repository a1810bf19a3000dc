// Text forms the variable store needs for efivarfs file names: GUIDs in lower-case registry
// form and CHAR16 names as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "firmware_support/uefi/base.h"

namespace sim {

// "8be4df61-93ca-11d2-aa0d-00e098032b8c".
std::string FormatGuidLower(const EFI_GUID &guid);
// The 36-character registry form, either case, with or without braces.
std::optional<EFI_GUID> ParseRegistryGuid(std::string_view text);

// UTF-16 to UTF-8; nullopt for unpaired surrogates.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; nullopt for malformed UTF-8 (bad sequences, overlong forms, surrogates).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

}  // namespace sim
