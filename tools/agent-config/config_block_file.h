// The configuration block inside a built flash agent DLL file: TevoWinBiosFirmwareHeader found by
// its markers and sentinel, the "$PEHEADER$" group found through its export names.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "flash_agent/config_members.h"
#include "tools/agent-config/pe_file.h"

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
