// What sbcheck prints: the verdict, the action, the db entry that verified the image, the
// digests the driver computed and the image execution table, as text or as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/sbcheck/check_run.h"

namespace sbcheck {

std::string StatusText(EFI_STATUS status);  // "EFI_ACCESS_DENIED", else "0x..."

nlohmann::json ReportJson(const CheckInput &input, const CheckOutcome &outcome);
std::string ReportText(const nlohmann::json &report);

}  // namespace sbcheck
