// Text conversions for output: UTF-16 to UTF-8, bytes to hexadecimal, JSON string quoting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string &text);
std::string HexOf(const uint8_t *data, size_t size);
std::string JsonQuoted(const std::string &utf8);
