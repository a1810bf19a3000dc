// What sbcheck prints: for each image the verdict, the action, what decided it, the digests the
// driver computed and the entries it added to the image execution table; the databases, a
// dbx update's effect and a summary for the run; as text or as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/sbcheck/check_run.h"

namespace sbcheck {

std::string StatusText(EFI_STATUS status);  // "EFI_ACCESS_DENIED", else "0x..."

// One image's record.
nlohmann::json ImageJson(const PlatformInput &platform, const ImageInput &image, const CheckOutcome &outcome);
// The verdict of a record after a dbx update: allowed, status, action, decided_by.
nlohmann::json VerdictJson(const nlohmann::json &record);

// The run: the platform's variables and databases, the records, the summary.
nlohmann::json RunJson(const PlatformInput &platform, nlohmann::json images,
                       const nlohmann::json &dbx_update = nullptr);
std::string ReportText(const nlohmann::json &run);

// The text of one database's sources: "efivarfs" or "PEM certificate + signature lists".
nlohmann::json DatabaseJson(const std::optional<Database> &database);

}  // namespace sbcheck
