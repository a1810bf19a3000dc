/*
 * Finds the configuration block in a DLL's bytes and reads its members. LocateConfigBlock accepts
 * the file only when the markers are unique and correctly placed, the sentinel matches and every
 * group variable lies between its markers. The offsets it records then drive Values, which pairs
 * each member with a pointer into the file, and ConfigBlockJson, which renders those members. All
 * of them must be given the same file bytes, since the block holds offsets and not data.
 */
#include "tools/common/config_block_file.h"

#include <stdio.h>
#include <string.h>

#include "flash_agent/config_block.h"

namespace {
// Every offset where `marker` (with its NUL) occurs.
std::vector<size_t> FindAll(const std::vector<uint8_t> &file, const char *marker) {
  std::vector<size_t> found;
  // Counting the NUL keeps a longer string that merely begins with the marker from matching.
  size_t length = strlen(marker) + 1;
  // Adding to i, rather than subtracting from the size, avoids unsigned wrap-around when the file
  // is shorter than the marker.
  for (size_t i = 0; i + length <= file.size(); ++i) {
    if (file[i] == static_cast<uint8_t>(marker[0]) && memcmp(file.data() + i, marker, length) == 0)
      found.push_back(i);
  }
  return found;
}

// With two or more matches nothing tells which is the real block, so a duplicate is refused like a
// missing marker. The offset is written only on success.
bool FindOnce(const std::vector<uint8_t> &file, const char *marker, size_t &offset, std::string &refusal) {
  std::vector<size_t> found = FindAll(file, marker);
  if (found.size() == 1) {
    offset = found[0];
    return true;
  }
  refusal = found.empty()
                ? std::string("marker \"") + marker + "\" is missing"
                : std::string("marker \"") + marker + "\" occurs " + std::to_string(found.size()) + " times";
  return false;
}

uint32_t Read32(const std::vector<uint8_t> &file, size_t at) {
  // The top byte is widened to unsigned first, since a value of 0x80 or more shifted by 24 does
  // not fit in an int.
  return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}
}  // namespace

std::optional<ConfigBlockFile> LocateConfigBlock(const std::vector<uint8_t> &file, std::string &refusal) {
  ConfigBlockFile block;
  constexpr size_t kEndMarker = offsetof(TevoWinBiosFirmwareHeader, EndMarker);
  constexpr size_t kSentinel = offsetof(TevoWinBiosFirmwareHeader, TevoFiremwareHeader) +
                               offsetof(TevoFirmwareHeaderFields, EndSentinel);
  size_t end = 0;
  if (!FindOnce(file, "$MODIFYSIG$", block.header, refusal) ||
      !FindOnce(file, "$MODIFYSIGEND$", end, refusal))
    return std::nullopt;
  // The distance between the markers checks the struct layout: a DLL built with members of another
  // size puts the end marker elsewhere.
  if (end != block.header + kEndMarker) {
    refusal = "marker \"$MODIFYSIGEND$\" is not " + std::to_string(kEndMarker) +
              " bytes after \"$MODIFYSIG$\": not this layout of TevoWinBiosFirmwareHeader";
    return std::nullopt;
  }
  if (Read32(file, block.header + kSentinel) != kHeaderEndSentinel) {
    refusal = "EndSentinel of TevoWinBiosFirmwareHeader is not 0x12345678";
    return std::nullopt;
  }
  if (!FindOnce(file, "$PEHEADER$", block.peHeader, refusal) ||
      !FindOnce(file, "$PEEND$", block.peEnd, refusal))
    return std::nullopt;
  if (block.peEnd < block.peHeader) {
    refusal = "marker \"$PEEND$\" comes before \"$PEHEADER$\"";
    return std::nullopt;
  }

  std::string error;
  std::optional<PeFile> pe = ReadPeFile(file, error);
  if (!pe) {
    refusal = error;
    return std::nullopt;
  }
  block.pe = *pe;
  // sizeof includes the NUL, so the group starts 11 bytes after the marker's first character.
  size_t groupStart = block.peHeader + sizeof("$PEHEADER$");
  for (UINT32 i = 0; i < kPeHeaderGroupCount; ++i) {
    const GroupMember &m = kPeHeaderGroup[i];
    // Exports give addresses in the loaded image, which must be mapped through the PE file to
    // offsets in the bytes on disk.
    std::optional<uint32_t> rva = block.pe.ExportRva(m.Name);
    std::optional<size_t> offset = rva ? block.pe.FileOffset(*rva) : std::nullopt;
    if (!rva || !offset) {
      refusal = std::string("the variable ") + m.Name + " is not exported";
      return std::nullopt;
    }
    // The whole variable must fit: its last byte may touch the start of "$PEEND$" but not pass it.
    if (*offset < groupStart || *offset + m.Width > block.peEnd) {
      refusal =
          std::string("the variable ") + m.Name + " does not lie between \"$PEHEADER$\" and \"$PEEND$\"";
      return std::nullopt;
    }
    // Keeps a pointer to the row in kPeHeaderGroup, not a copy of it.
    block.group.push_back({&m, *offset});
  }
  return block;
}

// Stops at 8 bytes, as a further shift would exceed the 64-bit result; bytes 34 12 with width 2
// give 0x1234.
uint64_t ReadUnsigned(const uint8_t *p, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width && i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Width bounds the read when the text fills its field and has no NUL.
std::string ReadText(const uint8_t *p, uint32_t width) {
  std::string text;
  for (uint32_t i = 0; i < width && p[i] != 0; ++i) {
    // The backslash is escaped too, as \x5C, so a literal "\x41" in the file cannot be confused
    // with an escape.
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
      text += static_cast<char>(p[i]);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02X", p[i]);
      text += escaped;
    }
  }
  return text;
}

// The returned values point into the file's buffer, so they are valid only while that vector lives
// and is not resized.
std::vector<Value> Values(const std::vector<uint8_t> &file, const ConfigBlockFile &block, bool group) {
  std::vector<Value> values;
  if (!group) {
    for (UINT32 i = 0; i < kHeaderMemberCount; ++i) {
      const HeaderMember &m = kHeaderMembers[i];
      values.push_back({m.Name, m.Kind, m.Width, file.data() + block.header + m.Offset});
    }
  } else {
    for (const ConfigBlockFile::Placed &p : block.group)
      values.push_back({p.member->Name, p.member->Kind, p.member->Width, file.data() + p.offset});
  }
  return values;
}

// The ordered JSON type keeps members in table order instead of sorting them by name.
nlohmann::ordered_json ConfigBlockJson(const std::vector<uint8_t> &file, const ConfigBlockFile &block) {
  nlohmann::ordered_json doc;
  const char *sections[2] = {"TevoWinBiosFirmwareHeader", "PEHEADER"};
  for (int g = 0; g < 2; ++g) {
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
    for (const Value &v : Values(file, block, g == 1)) {
      if (v.kind == MemberKind::Text)
        members[v.name] = ReadText(v.bytes, v.width);
      else
        members[v.name] = ReadUnsigned(v.bytes, v.width);
    }
    doc[sections[g]] = members;
  }
  return doc;
}
