/*
 * Converts report and scenario text to raw values and back. The parsers are strict: the first
 * malformed byte or character rejects the whole input, so no partial result gets out. The
 * little-endian helpers build wide reads from narrower ones and do no bounds checks of their own.
 */
#include "tools/bootsim/text_codec.h"

#include <cstdio>

namespace bootsim {

// The lead byte fixes how many continuation bytes follow and the smallest code point that length
// may encode; an empty text gives an empty string.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F, extra = 1, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F, extra = 2, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07, extra = 3, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;  // sequence cut short
    for (size_t k = 1; k <= extra; ++k) {
      const auto cont = static_cast<uint8_t>(text[i + k]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cont & 0x3F);
    }
    // An overlong form is caught here: C0 80 decodes to 0, below the minimum of 0x80 for two
    // bytes.
    if (extra != 0 && cp < min) return std::nullopt;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // Code points past the BMP become a surrogate pair: U+1F600 leaves 0xF600, whose top bits
      // give D83D and low ten bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Bytes> ParseHex(std::string_view text) {
  Bytes out;
  // The pending high digit, or -1 between bytes; white space is accepted only while it is -1, so
  // "0A 1B" parses and "0 A" does not.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (high >= 0) return std::nullopt;  // a byte split by white space
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string FormatHex(const Bytes &bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string HexNumber(uint64_t value, int digits) {
  char buf[32];
  // The width counts digits without the "0x": value 0x1F with 4 digits gives "0x001F".
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

uint16_t ReadLe16(const Bytes &b, size_t o) {
  return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}
uint32_t ReadLe32(const Bytes &b, size_t o) {
  return ReadLe16(b, o) | static_cast<uint32_t>(ReadLe16(b, o + 2)) << 16;
}
uint64_t ReadLe64(const Bytes &b, size_t o) {
  return ReadLe32(b, o) | static_cast<uint64_t>(ReadLe32(b, o + 4)) << 32;
}

// Width must not exceed 8, since a shift of 64 bits or more is undefined.
void AppendLe(Bytes &bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace bootsim
