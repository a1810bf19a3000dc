/*
 * Turns scenario text into GUIDs and orders GUIDs as their text sorts; an alias is tried first, by
 * exact match including letter case, and other text goes to the registry-form parser.
 */
#include "platform_sim/machine/guid_text.h"

#include <cstring>

#include "firmware_support/uefi/system_table.h"

namespace sim {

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
  return ParseRegistryGuid(text);
}

bool GuidTextLess(const EFI_GUID &a, const EFI_GUID &b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  // Data4 prints byte by byte in memory order, so a byte compare agrees with the text.
  return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

}  // namespace sim
