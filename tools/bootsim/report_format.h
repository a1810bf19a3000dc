// The two forms of a boot report: readable text and JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/bootsim/report.h"

namespace bootsim {

std::string FormatReportText(const Report &report);
nlohmann::ordered_json ReportToJson(const Report &report);

// "Success", "Not Found" ... as UEFI names the status codes; hex otherwise.
std::string StatusText(EFI_STATUS status);
// "NV|BS|RT" for variable attributes.
std::string VariableAttributesText(uint32_t attributes);
// "progress", "error", "debug" from the low byte of a status code type.
std::string StatusCodeTypeText(uint32_t type);

}  // namespace bootsim
