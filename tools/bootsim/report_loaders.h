// What the loaders the boot started did, and how the boot ended: an operating system took
// over (ExitBootServices, with the virtual time), a program waits for a key nobody presses, or
// no loader took over and the report says why (each boot option's loader refused or returned,
// with the image security driver's verdict from the image execution information table). Then
// what the loaders wrote on the text console, as the screen shows it at the end.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/bootsim/report.h"

namespace sim {
class Machine;
}

namespace bootsim {

// Collects into report.loaders, from the machine and the rest of the report (the loads of the
// boot phase, the image execution information table, the variable journal).
void CollectLoaderReport(const sim::Machine &machine, Report &report);
void WriteLoaderReportText(std::ostream &out, const LoaderReport &loaders);
nlohmann::ordered_json LoaderReportJson(const LoaderReport &loaders);

}  // namespace bootsim
