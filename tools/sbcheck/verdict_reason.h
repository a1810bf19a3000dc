// Why the driver decided as it did, from what it asked the signature service, what it
// computed and recorded, and the databases it read: the dbx entry that refused, the db entry
// that allowed, the dbt timestamp that saved a revoked signer, the db digests the image's is
// not among, and what each of the image's signatures met. The verdict is the driver's; this
// only names its grounds.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "tools/sbcheck/check_run.h"

namespace sbcheck {

// One PKCS#7 signature of an image's certificate table.
struct ImageSignature {
  size_t offset = 0;  // of the PKCS#7 data in the file
  size_t size = 0;
};

// The certificate table's signatures as the driver walks it (WIN_CERT_TYPE_PKCS_SIGNED_DATA
// entries and WIN_CERT_TYPE_EFI_GUID entries of the PKCS#7 type, each 8-byte aligned); empty
// for a file without one or that is not PE/COFF.
std::vector<ImageSignature> ImageSignatures(std::span<const uint8_t> image);

// {"decided_by": {...}, "signatures": [...], "db_digests": [...]} for the image's record.
nlohmann::json VerdictReason(const PlatformInput &platform, std::span<const uint8_t> image,
                             const CheckOutcome &outcome);

// UTC text of seconds since 1970, as the report shows signing times.
std::string UtcText(uint64_t seconds);

}  // namespace sbcheck
