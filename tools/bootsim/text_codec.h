// Conversions between the texts a scenario or a report uses (UTF-8, hexadecimal) and the bytes
// the firmware sees (UTF-16LE, raw buffers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/utf8.h"

namespace bootsim {

using Bytes = std::vector<uint8_t>;

// UTF-8 to UTF-16; nullopt for malformed UTF-8 (bad sequences, surrogates, overlong forms).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD so a report can always show the text.
using tools::Utf16ToUtf8;

// Hex digits, optionally separated by white space; nullopt for an odd count or a non-hex char.
std::optional<Bytes> ParseHex(std::string_view text);
// Upper-case hex, two digits a byte, no separators.
std::string FormatHex(const Bytes &bytes);
// "0x" followed by at least `digits` upper-case hex digits.
std::string HexNumber(uint64_t value, int digits = 0);

// Little-endian reads of a buffer at an offset; the caller checks the size.
uint16_t ReadLe16(const Bytes &bytes, size_t offset);
uint32_t ReadLe32(const Bytes &bytes, size_t offset);
uint64_t ReadLe64(const Bytes &bytes, size_t offset);
void AppendLe(Bytes &bytes, uint64_t value, int width);

}  // namespace bootsim
