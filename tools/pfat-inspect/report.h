// The inspection as text for people and as JSON for programs. Both are reproducible: offsets
// and sizes only, no host addresses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/pfat-inspect/inspection.h"

namespace pfat {

std::string TextReport(const Inspection &inspection, const std::string &name);
nlohmann::ordered_json JsonReport(const Inspection &inspection, const std::string &name);

}  // namespace pfat
