// Several boots of one scenario in a row, as one machine boots again and again: each boot starts
// from the non-volatile variables the boot before left (volatile ones come from the scenario, as
// the platform creates them anew), with the changes the scenario's fast_boot.boots list gives
// for it: the boot mode, a key pressed at an interrupt poll, variables set or deleted, files
// deleted from an ESP directory (a copy of it; the scenario's own stays), PCI devices moved.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/bootsim/boot_run.h"

namespace bootsim {

// Boots 1..count; throws BootSetupError as RunBoot does (a boot's change naming a device or disk
// the scenario does not have included).
std::vector<BootOutcome> RunBoots(const BootInput &first, int count);

// The input of boot `index` (0 for the first) after `previous` (nullptr for the first).
BootInput InputForBoot(const BootInput &first, size_t index, const BootOutcome *previous);

// Every boot's report in order, under a heading each, then the paths and times side by side.
std::string FormatBootsText(const std::vector<BootOutcome> &outcomes);
// {"boots": [report, ...], "summary": [{"boot", "path", "loader_start_us"}, ...]}.
nlohmann::ordered_json BootsToJson(const std::vector<BootOutcome> &outcomes);

}  // namespace bootsim
