// Hexadecimal text and little-endian numbers, as a scenario gives data and a report shows it.
// UTF-8 and UTF-16 text: platform_sim/variables/text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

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

}  // namespace sim
