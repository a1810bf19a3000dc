// The PKCS#7 signatures of an image's attribute certificate table, found as the driver finds
// them, so that the report can say what each one met, including those the driver never reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sbcheck {

struct CertificateTableLocation {
  uint32_t start = 0, size = 0;  // the security directory's entry: a file offset and a size
};

// The table the driver walks: the security directory of the PE headers (read as the driver
// reads them: MZ optional, PE32 layout only for the PE32 magic outside IA-64), when the image
// holds the whole headers, has the entry, the entry is not empty and the table lies in the file.
std::optional<CertificateTableLocation> CertificateTableOf(std::span<const uint8_t> image);

// One PKCS#7 signature of the table.
struct ImageSignature {
  size_t offset = 0;  // of the PKCS#7 data in the file
  size_t size = 0;
};

// The table's signatures in file order: WIN_CERT_TYPE_PKCS_SIGNED_DATA entries and
// WIN_CERT_TYPE_EFI_GUID entries of the PKCS#7 type, each entry's dwLength raised to a multiple
// of 8; the walk ends where an entry does not fit. Empty without a table.
std::vector<ImageSignature> ImageSignatures(std::span<const uint8_t> image);

}  // namespace sbcheck
