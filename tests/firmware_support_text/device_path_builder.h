// Builds device-path bytes for tests, fuzz seeds and benchmarks: nodes from little-endian
// fields, GUIDs, ASCII and UTF-16 strings, joined into a path with its end node.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes U8s(std::initializer_list<uint8_t> b) {
  return Bytes(b);
}
inline Bytes Le16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline Bytes Le32(uint32_t v) {
  Bytes b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
inline Bytes Le64(uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
// A GUID in registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as its 16 stored bytes.
inline Bytes GuidBytes(const std::string &text) {
  auto hex = [&](size_t at, size_t digits) { return std::stoull(text.substr(at, digits), nullptr, 16); };
  Bytes b = Le32(static_cast<uint32_t>(hex(0, 8)));
  for (uint8_t x : Le16(static_cast<uint16_t>(hex(9, 4)))) b.push_back(x);
  for (uint8_t x : Le16(static_cast<uint16_t>(hex(14, 4)))) b.push_back(x);
  b.push_back(static_cast<uint8_t>(hex(19, 2)));
  b.push_back(static_cast<uint8_t>(hex(21, 2)));
  for (size_t i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(hex(24 + 2 * i, 2)));
  return b;
}
inline Bytes Ascii(const std::string &s, bool terminated = true) {
  Bytes b(s.begin(), s.end());
  if (terminated) b.push_back(0);
  return b;
}
inline Bytes Utf16(const std::u16string &s, bool terminated = true) {
  Bytes b;
  for (char16_t c : s)
    for (uint8_t x : Le16(c)) b.push_back(x);
  if (terminated) b.push_back(0), b.push_back(0);
  return b;
}
inline Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// One node: header with the length computed, then the fields in order.
inline Bytes Node(uint8_t type, uint8_t subType, std::initializer_list<Bytes> fields = {}) {
  Bytes b = {type, subType, 0, 0};
  for (const Bytes &f : fields) b.insert(b.end(), f.begin(), f.end());
  b[2] = static_cast<uint8_t>(b.size());
  b[3] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}
inline Bytes EndInstance() {
  return {0x7F, 0x01, 4, 0};
}
inline Bytes EndOfPath() {
  return {0x7F, 0xFF, 4, 0};
}

// The nodes joined and closed with an end-of-path node.
inline Bytes PathOf(std::initializer_list<Bytes> nodes) {
  Bytes b;
  for (const Bytes &n : nodes) b.insert(b.end(), n.begin(), n.end());
  Bytes end = EndOfPath();
  b.insert(b.end(), end.begin(), end.end());
  return b;
}
