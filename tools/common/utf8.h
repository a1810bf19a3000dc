// UTF-16 text of the firmware (CHAR16 strings, variable names) as UTF-8 for the host tools.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// Surrogate pairs are joined; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace tools
