#include "tools/agent-config/config_block_file.h"

#include <string.h>

#include "flash_agent/config_block.h"

namespace {
// Every offset where `marker` (with its NUL) occurs.
std::vector<size_t> FindAll(const std::vector<uint8_t> &file, const char *marker) {
  std::vector<size_t> found;
  size_t length = strlen(marker) + 1;
  for (size_t i = 0; i + length <= file.size(); ++i) {
    if (file[i] == static_cast<uint8_t>(marker[0]) && memcmp(file.data() + i, marker, length) == 0)
      found.push_back(i);
  }
  return found;
}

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
  size_t groupStart = block.peHeader + sizeof("$PEHEADER$");
  for (UINT32 i = 0; i < kPeHeaderGroupCount; ++i) {
    const GroupMember &m = kPeHeaderGroup[i];
    std::optional<uint32_t> rva = block.pe.ExportRva(m.Name);
    std::optional<size_t> offset = rva ? block.pe.FileOffset(*rva) : std::nullopt;
    if (!rva || !offset) {
      refusal = std::string("the variable ") + m.Name + " is not exported";
      return std::nullopt;
    }
    if (*offset < groupStart || *offset + m.Width > block.peEnd) {
      refusal =
          std::string("the variable ") + m.Name + " does not lie between \"$PEHEADER$\" and \"$PEEND$\"";
      return std::nullopt;
    }
    block.group.push_back({&m, *offset});
  }
  return block;
}
