/*
 * Turns the raw bytes of a PE image into a PeFile and computes the image checksum. ReadPeFile
 * reads through Reader, whose ok flag turns false at a read past the end and stays false, so
 * several fields can be read before one test. Sections are collected before the export directory
 * is looked up, because FileOffset maps addresses through them.
 */
#include "tools/common/pe_file.h"

namespace {
struct Reader {
  const std::vector<uint8_t> &file;
  bool ok = true;
  uint32_t Get(size_t at, int bytes) {
    // Subtracting from the size, once `at` is known to be within it, avoids the overflow that at +
    // bytes could have.
    if (at > file.size() || file.size() - at < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(file[at + i]) << (8 * i);
    return v;
  }
  uint16_t U16(size_t at) { return static_cast<uint16_t>(Get(at, 2)); }
  uint32_t U32(size_t at) { return Get(at, 4); }
};

constexpr uint32_t kMaxExports = 65536;
}  // namespace

std::optional<size_t> PeFile::FileOffset(uint32_t rva) const {
  for (const Section &s : sections) {
    // A section counts as far as it exists both in memory and in the file: virtualSize 0x1200 with
    // rawSize 0x1000 gives a span of 0x1000, so va + 0x1100 has no offset here. A virtualSize of 0
    // falls back to rawSize.
    uint32_t span = s.virtualSize > s.rawSize ? s.rawSize : s.virtualSize;
    if (span == 0) span = s.rawSize;
    if (rva >= s.va && rva - s.va < span) return static_cast<size_t>(s.rawOffset) + (rva - s.va);
  }
  return std::nullopt;
}

std::optional<uint32_t> PeFile::ExportRva(const std::string &name) const {
  for (const Export &e : exports) {
    if (e.name == name) return e.rva;
  }
  return std::nullopt;
}

std::optional<PeFile> ReadPeFile(const std::vector<uint8_t> &file, std::string &error) {
  Reader r{file};
  PeFile pe;
  if (r.U16(0) != 0x5A4D || !r.ok) {
    error = "not a PE image (no MZ header)";
    return std::nullopt;
  }
  size_t nt = r.U32(0x3C);
  if (r.U32(nt) != 0x00004550 || !r.ok) {
    error = "not a PE image (no PE signature)";
    return std::nullopt;
  }
  pe.machine = r.U16(nt + 4);
  uint16_t sectionCount = r.U16(nt + 6);
  uint16_t optionalSize = r.U16(nt + 20);
  size_t opt = nt + 24;
  uint16_t magic = r.U16(opt);
  if (!r.ok || (magic != 0x10B && magic != 0x20B)) {
    error = "not a PE image (unknown optional header)";
    return std::nullopt;
  }
  pe.checksumOffset = opt + 64;
  // The layouts differ by magic: the directories start at 96 for 0x10B (PE32) and at 112 for 0x20B
  // (PE32+), right after the 4-byte directory count.
  size_t directories = opt + (magic == 0x10B ? 96 : 112);
  uint32_t directoryCount = r.U32(opt + (magic == 0x10B ? 92 : 108));
  size_t sectionTable = opt + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    size_t s = sectionTable + 40 * static_cast<size_t>(i);
    pe.sections.push_back({r.U32(s + 12), r.U32(s + 8), r.U32(s + 20), r.U32(s + 16)});
  }
  if (!r.ok) {
    error = "PE headers cut short";
    return std::nullopt;
  }
  // The sum is taken in 64 bits so that it cannot wrap. Past this check, an offset from FileOffset
  // lies inside the file.
  for (const PeFile::Section &s : pe.sections) {
    if (static_cast<uint64_t>(s.rawOffset) + s.rawSize > file.size()) {
      error = "a section's data lies past the end of the file";
      return std::nullopt;
    }
  }
  // Entry 4 is the certificate table. An entry is 8 bytes, address then size, so its size sits at
  // 4 * 8 + 4 = 36.
  if (directoryCount > 4) pe.hasCertificates = r.U32(directories + 4 * 8 + 4) != 0;
  uint32_t exportRva = directoryCount > 0 ? r.U32(directories) : 0;
  std::optional<size_t> dir = exportRva != 0 ? pe.FileOffset(exportRva) : std::nullopt;
  if (!r.ok || !dir) {
    error = "no export directory";
    return std::nullopt;
  }
  uint32_t functionCount = r.U32(*dir + 20);
  uint32_t nameCount = r.U32(*dir + 24);
  std::optional<size_t> functions = pe.FileOffset(r.U32(*dir + 28));
  std::optional<size_t> names = pe.FileOffset(r.U32(*dir + 32));
  std::optional<size_t> ordinals = pe.FileOffset(r.U32(*dir + 36));
  if (!r.ok || nameCount > kMaxExports || (nameCount != 0 && (!functions || !names || !ordinals))) {
    error = "export directory not readable";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < nameCount; ++i) {
    // Names and ordinals run in parallel, and the ordinal indexes the function table: if name 1
    // has ordinal 5, its address is functions[5].
    std::optional<size_t> name = pe.FileOffset(r.U32(*names + 4 * static_cast<size_t>(i)));
    uint16_t ordinal = r.U16(*ordinals + 2 * static_cast<size_t>(i));
    uint32_t rva = ordinal < functionCount ? r.U32(*functions + 4 * static_cast<size_t>(ordinal)) : 0;
    if (!r.ok || !name || ordinal >= functionCount) {
      error = "export directory not readable";
      return std::nullopt;
    }
    std::string text;
    // A name ends at its 0 byte, at the end of the file or at 256 characters, whichever comes
    // first.
    for (size_t at = *name; at < file.size() && file[at] != 0 && text.size() < 256; ++at)
      text += static_cast<char>(file[at]);
    pe.exports.push_back({text, rva});
  }
  return pe;
}

uint32_t PeChecksum(const std::vector<uint8_t> &file, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    sum += word;
    // The carry is folded back into the low 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file.size());
}
