/*
 * Converts bytes to and from hexadecimal text and reads and appends little-endian numbers, the
 * wider reads being built from the 16-bit one.
 */
#include "platform_sim/machine/text_codec.h"

#include <cstdio>

namespace sim {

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
  // -1 means no digit is waiting for its partner. "80 86" gives two bytes, while "8 086" fails at
  // the space.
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
  // digits is a minimum width: 255 with 4 gives 0x00FF, with 0 gives 0xFF.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

uint16_t ReadLe16(const Bytes &b, size_t o) {
  return static_cast<uint16_t>(b[o] | b[o + 1] << 8);
}
uint32_t ReadLe32(const Bytes &b, size_t o) {
  // Widened before the shift, because a uint16_t would promote to signed int and a set top bit
  // would overflow it.
  return ReadLe16(b, o) | static_cast<uint32_t>(ReadLe16(b, o + 2)) << 16;
}
uint64_t ReadLe64(const Bytes &b, size_t o) {
  return ReadLe32(b, o) | static_cast<uint64_t>(ReadLe32(b, o + 4)) << 32;
}

void AppendLe(Bytes &bytes, uint64_t value, int width) {
  // width may be at most 8, as shifting by 64 bits is undefined. 0x1234 with width 2 appends 34
  // 12.
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace sim
