// The boot options of a variable set as a user wants to read them: BootOrder, and each Boot####
// taken apart into its attributes, description, paths (as text), the boot manager's firmware
// prefix with the members of a group, and the optional data left.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform_sim/machine/text_codec.h"

namespace bootsim {

using sim::Bytes;

struct DecodedBootOption {
  bool valid = false;
  std::string problem;  // why the option is not a load option, when not valid
  uint32_t attributes = 0;
  std::vector<std::string> attribute_names;  // "ACTIVE", "HIDDEN", "FORCE_RECONNECT", "APP"
  std::string description;                   // UTF-8
  std::vector<std::string> paths;            // text of each device path of the list
  // "" for an option of someone else, "firmware option" or "firmware group" for the boot
  // manager's own.
  std::string firmware;
  std::vector<DecodedBootOption> members;  // of a group, in order
  std::string members_end;                 // why the member walk stopped before the data, if it did
  Bytes optional_data;                     // after the prefix and the members
  bool operator==(const DecodedBootOption &) const = default;
};

// One load option; never reads past `data`.
DecodedBootOption DecodeBootOption(const Bytes &data);

struct BootOptionSet {
  std::optional<std::vector<uint16_t>> boot_order;  // absent: no BootOrder
  std::string boot_order_problem;                   // BootOrder of an odd size
  struct Option {
    std::string name;  // as stored, e.g. "Boot000a"
    DecodedBootOption option;
  };
  std::vector<Option> options;  // in the store's order
  bool operator==(const BootOptionSet &other) const;
};

struct VariableRecord;
// BootOrder and every Boot#### (upper- or lower-case digits) of the global-variable GUID.
BootOptionSet BootOptionsOf(const std::vector<VariableRecord> &variables);

}  // namespace bootsim
