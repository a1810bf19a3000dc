/*
 * Locates the attribute certificate table of a PE image and lists the PKCS#7 signatures in it.
 * CertificateTableOf checks the headers and returns the table's place only when it lies wholly in
 * the file, and ImageSignatures relies on that when it reads entries without testing the image
 * size again. The results are offsets and sizes into the image, not copies.
 */
#include "tools/sbcheck/image_signatures.h"

#include <cstring>

#include "image_security/certificate_table.h"
#include "image_security/pe_coff_layout.h"
#include "image_security/signature_list.h"

namespace sbcheck {

namespace {

uint16_t Read16(std::span<const uint8_t> b, uint64_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

uint32_t Read32(std::span<const uint8_t> b, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

}  // namespace

std::optional<CertificateTableLocation> CertificateTableOf(std::span<const uint8_t> image) {
  if (image.size() < kDosHeaderSize) return std::nullopt;
  // Without the MZ magic the PE header is expected at offset 0.
  const uint64_t pe = Read16(image, 0) == kDosMagic ? Read32(image, kDosNewHeaderOffset) : 0;
  // `pe` has 64 bits, so an offset near 2^32 cannot wrap the sum and pass the test.
  if (pe + kPe32HeadersSize > image.size() || Read32(image, pe) != kPeSignature) return std::nullopt;
  const bool pe32 = Read16(image, pe + kPeMagicOffset) == kPe32Magic &&
                    Read16(image, pe + kPeMachineOffset) != kMachineIa64;
  const OptionalHeaderLayout &layout = pe32 ? kPe32Layout : kPe32PlusLayout;
  if (pe + layout.SecurityDirectory + kDataDirectoryEntrySize > image.size()) return std::nullopt;
  const uint32_t directories = Read32(image, pe + layout.NumberOfRvaAndSizes);
  const uint32_t start = Read32(image, pe + layout.SecurityDirectory);
  const uint32_t size = Read32(image, pe + layout.SecurityDirectory + kDataDirectorySizeOffset);
  // Widened before adding: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and seem to fit.
  if (directories <= kSecurityDirectoryIndex || size == 0 || uint64_t{start} + size > image.size())
    return std::nullopt;
  return CertificateTableLocation{start, size};
}

std::vector<ImageSignature> ImageSignatures(std::span<const uint8_t> image) {
  std::vector<ImageSignature> out;
  const auto table = CertificateTableOf(image);
  if (!table) return out;
  const uint64_t end = uint64_t{table->start} + table->size;
  for (uint64_t at = table->start; at < end;) {
    const uint64_t left = end - at;
    if (left <= kWinCertificateHeaderSize) break;
    const uint32_t length = Read32(image, at);
    if (left < length) break;
    const uint16_t type = Read16(image, at + 6);
    if (type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      // Keeps the subtraction below from wrapping and leaves out a signature of zero bytes.
      if (length <= kWinCertificateHeaderSize) break;
      out.push_back(
          {static_cast<size_t>(at + kWinCertificateHeaderSize), length - kWinCertificateHeaderSize});
    } else if (type == WIN_CERT_TYPE_EFI_GUID) {
      if (length <= kWinCertificateGuidHeaderSize) break;
      if (std::memcmp(image.data() + at + kWinCertificateHeaderSize, &EFI_CERT_TYPE_PKCS7_GUID,
                      sizeof(EFI_GUID)) == 0)
        out.push_back({static_cast<size_t>(at + kWinCertificateGuidHeaderSize),
                       length - kWinCertificateGuidHeaderSize});
    } else if (length < kWinCertificateHeaderSize) {
      // Other types are stepped over, but a length of 0 would never advance the walk.
      break;
    }
    // A length of 1001 moves on by 1008. The rounded step may pass `end`, which stops the loop.
    const uint64_t next = at + ((uint64_t{length} + 7) & ~uint64_t{7});
    if (next > 0xFFFFFFFFull) break;
    at = next;
  }
  return out;
}

}  // namespace sbcheck
