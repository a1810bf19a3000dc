/*
 * Converts GUIDs between text and the EFI_GUID structure, and orders them. ParseGuid accepts a
 * short alias, the plain 36-character form or the same form in braces, while the two formatters
 * share one helper and differ only in their pattern.
 */
#include "tools/bootsim/guid_text.h"

#include <cstdio>
#include <cstring>

#include "firmware_support/uefi/system_table.h"
#include "tools/bootsim/text_codec.h"

namespace bootsim {

const std::vector<GuidAlias> &GuidAliases() {
  static const std::vector<GuidAlias> kAliases = {
      {"global", EFI_GLOBAL_VARIABLE_GUID},
      {"vendor_global", FW_GUID(0x01368881, 0xC4AD, 0x4B1D, 0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B)},
      // db, dbx and dbt (EFI_IMAGE_SECURITY_DATABASE_GUID).
      {"image_security", FW_GUID(0xD719B2CB, 0x3D3A, 0x4596, 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F)},
  };
  return kAliases;
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  for (const auto &a : GuidAliases())
    if (text == a.alias) return a.guid;
  // Braces count only as a pair around exactly 36 characters; a lone brace fails the length check
  // that follows.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  static constexpr size_t kDashes[] = {8, 13, 18, 23};
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash_here = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
    // This refuses both a missing dash and one out of place, so exactly 32 characters reach
    // ParseHex.
    if (dash_here != (text[i] == '-')) return std::nullopt;
    if (!dash_here) digits.push_back(text[i]);
  }
  const auto bytes = ParseHex(digits);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  const Bytes &b = *bytes;
  EFI_GUID g{};
  // The text shows the integer fields high digit first, so "8be4df61" becomes 0x8BE4DF61. The cast
  // keeps the shift by 24 out of signed arithmetic.
  g.Data1 = static_cast<UINT32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  g.Data2 = static_cast<UINT16>(b[4] << 8 | b[5]);
  g.Data3 = static_cast<UINT16>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

namespace {
std::string Format(const EFI_GUID &g, const char *pattern) {
  // The longest result, the braced form, takes 38 characters and a terminator. A pattern must
  // consume the eleven arguments in this order.
  char buf[48];
  std::snprintf(buf, sizeof buf, pattern, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}
}  // namespace

std::string FormatGuid(const EFI_GUID &g) {
  return Format(g, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

std::string FormatGuidLower(const EFI_GUID &g) {
  return Format(g, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

// Registry order: the order in which the text forms sort.
bool GuidLess(const EFI_GUID &a, const EFI_GUID &b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  // Data4 is printed byte by byte in stored order, so comparing its raw bytes agrees with the
  // text.
  return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

}  // namespace bootsim
