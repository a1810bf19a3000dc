// The configuration block inside a built flash agent DLL file: TevoWinBiosFirmwareHeader found by
// its markers and sentinel, the "$PEHEADER$" group found through its export names.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "flash_agent/config_members.h"
#include "tools/common/pe_file.h"

struct ConfigBlockFile {
  PeFile pe;
  size_t header = 0;    // file offset of "$MODIFYSIG$"
  size_t peHeader = 0;  // file offsets of "$PEHEADER$" and "$PEEND$"
  size_t peEnd = 0;
  struct Placed {
    const GroupMember *member;
    size_t offset;  // file offset of the variable
  };
  std::vector<Placed> group;  // in the order of kPeHeaderGroup
};

// nullopt with `refusal` saying why when a marker or the sentinel is missing or duplicated, the
// file is not a PE image, or a group variable is not exported between its markers.
std::optional<ConfigBlockFile> LocateConfigBlock(const std::vector<uint8_t> &file, std::string &refusal);

// The little-endian integer of `width` bytes at `p` (at most 8 are read).
uint64_t ReadUnsigned(const uint8_t *p, uint32_t width);
// The text up to its NUL; bytes outside printable ASCII as \xNN.
std::string ReadText(const uint8_t *p, uint32_t width);

// One member as the file holds it.
struct Value {
  std::string name;
  MemberKind kind;
  uint32_t width;
  const uint8_t *bytes;
};
// The members of TevoWinBiosFirmwareHeader (group false) or of the "$PEHEADER$" group.
std::vector<Value> Values(const std::vector<uint8_t> &file, const ConfigBlockFile &block, bool group);

// {"TevoWinBiosFirmwareHeader": {name: value...}, "PEHEADER": {...}}: texts as ReadText, integers
// as numbers. agent-config show --json prints it; flash-check --config and --dll take it.
nlohmann::ordered_json ConfigBlockJson(const std::vector<uint8_t> &file, const ConfigBlockFile &block);
