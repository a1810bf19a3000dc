/*
 * Takes stored load options apart into readable fields and checks each length against the bytes
 * left before using it. One routine decodes the fixed parts both of a whole variable and of every
 * member nested in a group, and hands back the optional data that follows. The outer decoder then
 * looks for a firmware prefix in that data and walks the group members. Malformed input gives a
 * described problem instead of an exception, and the variable-set function applies all this to the
 * global boot variables.
 */
#include "tools/bootsim/boot_option_decode.h"

#include "firmware_support/uefi/system_table.h"
#include "tools/bootsim/report.h"
#include "tools/common/device_path_text.h"
#include "tools/common/utf8.h"

namespace bootsim {

using sim::ReadLe16;
using sim::ReadLe32;

namespace {

// These are compared with four bytes read little-endian, so 0x4F420000 is stored as 00 00 42 4F.
constexpr uint32_t kFirmwareOption = 0x4F420000;
constexpr uint32_t kGroupHeader = 0x4F470000;
constexpr uint32_t kGroupMember = 0x4F4E0000;

std::vector<std::string> AttributeNames(uint32_t attributes) {
  std::vector<std::string> names;
  if (attributes & 0x1) names.push_back("ACTIVE");
  if (attributes & 0x2) names.push_back("FORCE_RECONNECT");
  if (attributes & 0x8) names.push_back("HIDDEN");
  // Bits 8 to 12 are compared as one field: 0x101 gives ACTIVE and APP, while 0x300 does not give
  // APP.
  if ((attributes & 0x1F00) == 0x100) names.push_back("APP");
  return names;
}

DecodedBootOption Invalid(std::string problem) {
  DecodedBootOption out;
  out.problem = std::move(problem);
  return out;
}

// Size of the device path at `at` (end node included) within `limit`, or 0 when its nodes do
// not walk inside it.
size_t PathSize(const Bytes &d, size_t at, size_t limit) {
  size_t used = 0;
  while (limit - used >= 4) {
    const uint16_t length = ReadLe16(d, at + used + 2);
    // A node includes its own 4-byte header. A smaller length is refused, since 0 would keep the
    // loop in place, and the upper check keeps limit - used from wrapping.
    if (length < 4 || length > limit - used) return 0;
    // Only 7F FF ends the path; an end-of-instance node is stepped over. A 12-byte node followed
    // by the 4-byte end node gives 16.
    const bool end = d[at + used] == 0x7F && d[at + used + 1] == 0xFF;
    used += length;
    if (end) return used;
  }
  return 0;
}

// The option's fixed parts from `at` over `size` bytes; the optional data as stored.
DecodedBootOption DecodeParts(const Bytes &d, size_t at, size_t size, Bytes *stored) {
  // The 8 bytes are 4 of attributes, 2 of list length and 2 for the terminator of an empty
  // description. The caller must make sure that `at` plus `size` lies within `d`.
  if (size < 8) return Invalid(std::to_string(size) + " bytes, fewer than a load option's 8");
  DecodedBootOption out;
  out.attributes = ReadLe32(d, at);
  out.attribute_names = AttributeNames(out.attributes);
  const size_t listLength = ReadLe16(d, at + 4);
  std::u16string description;
  size_t pos = 6;
  for (;; pos += 2) {
    if (pos + 2 > size) return Invalid("the description has no terminator");
    const char16_t c = static_cast<char16_t>(ReadLe16(d, at + pos));
    if (c == 0) break;
    description.push_back(c);
  }
  pos += 2;
  out.description = tools::Utf16ToUtf8(description);
  // The shortest list is a single 4-byte end node. With the description "A", the terminator is at
  // 8, the list starts at 10, and a list of 4 puts the optional data at 14.
  if (listLength < 4 || listLength > size - pos)
    return Invalid("FilePathListLength " + std::to_string(listLength) + " does not fit the " +
                   std::to_string(size - pos) + " bytes after the description");
  // The list may hold several paths back to back, and they have to fill it exactly. PathSize
  // returns at least 4 on success, so each round moves forward.
  for (size_t used = 0; used < listLength;) {
    const size_t path = PathSize(d, at + pos + used, listLength - used);
    if (path == 0)
      return Invalid("device path " + std::to_string(out.paths.size() + 1) +
                     " does not walk inside the list");
    Bytes bytes(d.begin() + static_cast<long>(at + pos + used),
                d.begin() + static_cast<long>(at + pos + used + path));
    out.paths.push_back(
        tools::DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes.data())));
    used += path;
  }
  pos += listLength;
  // Set only after every check has passed; `stored` is likewise written only for a valid option.
  out.valid = true;
  stored->assign(d.begin() + static_cast<long>(at + pos), d.begin() + static_cast<long>(at + size));
  return out;
}

}  // namespace

DecodedBootOption DecodeBootOption(const Bytes &data) {
  Bytes stored;
  DecodedBootOption out = DecodeParts(data, 0, data.size(), &stored);
  if (!out.valid) return out;
  size_t at = 0;
  // Fewer than four bytes left reads as 0, which matches none of the prefixes. The offset must not
  // exceed the stored size, or the subtraction would wrap.
  const auto signature = [&](size_t offset) {
    return stored.size() - offset >= 4 ? ReadLe32(stored, offset) : 0;
  };
  if (signature(0) == kFirmwareOption) {
    out.firmware = "firmware option";
    at = 4;
  } else if (signature(0) == kGroupHeader) {
    out.firmware = "firmware group";
    at = 4;
    // More than 8 bytes must remain, so that the member's signature and Length can both be read.
    while (stored.size() - at > 8 && signature(at) == kGroupMember) {
      const uint32_t length = ReadLe32(stored, at + 4);
      const std::string which = "member " + std::to_string(out.members.size() + 1);
      // Length counts the member's own 8-byte header, so a usable one is above 8.
      if (length <= 8 || length > stored.size() - at) {
        out.members_end = which + ": Length " + std::to_string(length) + " does not fit";
        break;
      }
      Bytes memberData;
      DecodedBootOption member = DecodeParts(stored, at + 8, length - 8, &memberData);
      if (!member.valid) {
        out.members_end = which + ": " + member.problem;
        break;
      }
      if (memberData.size() < 4 || ReadLe32(memberData, 0) != kFirmwareOption) {
        out.members_end = which + ": no firmware prefix";
        break;
      }
      member.firmware = "firmware option";
      member.optional_data.assign(memberData.begin() + 4, memberData.end());
      out.members.push_back(std::move(member));
      // Moves on only past an accepted member: from 4, a Length of 40 leads to 44. A rejected
      // member and whatever follows it therefore stay in the optional data.
      at += length;
    }
  }
  out.optional_data.assign(stored.begin() + static_cast<long>(at), stored.end());
  return out;
}

bool BootOptionSet::operator==(const BootOptionSet &other) const {
  if (boot_order != other.boot_order || boot_order_problem != other.boot_order_problem ||
      options.size() != other.options.size())
    return false;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].name != other.options[i].name || options[i].option != other.options[i].option)
      return false;
  return true;
}

namespace {

bool IsBootOptionName(const std::string &name) {
  // "BootOrder" fails on its length of 9, and "BootNext" has the right length but fails on the N.
  if (name.size() != 8 || name.compare(0, 4, "Boot") != 0) return false;
  for (char c : name.substr(4))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

BootOptionSet BootOptionsOf(const std::vector<VariableRecord> &variables) {
  BootOptionSet set;
  for (const VariableRecord &v : variables) {
    if (!(v.guid == EFI_GLOBAL_VARIABLE_GUID)) continue;
    if (v.name == "BootOrder") {
      std::vector<uint16_t> order;
      // Five bytes give two entries, and the odd byte is reported below.
      for (size_t i = 0; i + 1 < v.value.data.size(); i += 2) order.push_back(ReadLe16(v.value.data, i));
      if (v.value.data.size() % 2 != 0) set.boot_order_problem = "odd size, last byte ignored";
      // Assigned even when the list is empty, which keeps an empty BootOrder distinct from an
      // absent one.
      set.boot_order = order;
    } else if (IsBootOptionName(v.name)) {
      set.options.push_back({v.name, DecodeBootOption(v.value.data)});
    }
  }
  return set;
}

}  // namespace bootsim
