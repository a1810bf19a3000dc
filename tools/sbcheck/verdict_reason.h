// Why the driver decided as it did, from what it asked the signature service, what it
// computed and recorded, and the databases it read: the dbx entry that refused, the db entry
// that allowed, the dbt timestamp that saved a revoked signer, the db digests the image's is
// not among, and what each of the image's signatures met. The verdict is the driver's; this
// only names its grounds.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "tools/sbcheck/check_run.h"
#include "tools/sbcheck/image_signatures.h"

namespace sbcheck {

// {"decided_by": {...}, "signatures": [...], "db_digests": [...]} for the image's record.
nlohmann::json VerdictReason(const PlatformInput &platform, std::span<const uint8_t> image,
                             const CheckOutcome &outcome);

// UTC text of seconds since 1970, as the report shows signing times.
std::string UtcText(uint64_t seconds);

}  // namespace sbcheck
