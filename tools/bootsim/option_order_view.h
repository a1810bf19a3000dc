// The boot options of a set of variables as the boot manager's order and visibility policies see
// them (computed in report_options.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bootsim {

struct OptionOrderEntry {
  uint16_t number = 0;
  std::string name;         // the variable read, e.g. "Boot000a"
  bool found = false;       // false: BootOrder names a variable that is missing or malformed
  std::string description;  // UTF-8
  std::string kind;         // "UEFI hard drive", "legacy CD-ROM", ...; "" when it has none
  std::optional<uint32_t> tag;
  uint32_t order_key = 0;
  bool hidden = false;
  std::string hidden_by;  // why, when hidden
  bool operator==(const OptionOrderEntry &) const = default;
};

struct OptionOrderView {
  std::optional<std::vector<uint16_t>> boot_order;
  std::optional<std::vector<uint16_t>> default_boot_order;
  std::vector<OptionOrderEntry> options;  // in BootOrder order, each number once
  bool operator==(const OptionOrderView &) const = default;
};

}  // namespace bootsim
