// The files users hold a db, dbx or dbt in, told apart by their contents: an efivarfs variable
// file, bare EFI_SIGNATURE_LIST records, a DER or PEM X.509 certificate (one entry), or an
// authenticated-variable file (EFI_VARIABLE_AUTHENTICATION_2 in front of the lists, as
// published revocation updates and sign-efi-sig-list write them). Anything else is refused
// with what it looks like and how to make one of these from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sbcheck {

// What one file gave: the signature lists it holds, in variable-data form.
struct DatabaseFile {
  std::string format;                  // "efivarfs", "signature lists", "DER certificate", "PEM certificate",
                                       // "authenticated variable"
  std::optional<uint32_t> attributes;  // an efivarfs file's own
  std::vector<uint8_t> chain;          // the EFI_SIGNATURE_LIST records
  // An authenticated variable's header, skipped: its TimeStamp as text and the size of the
  // signature that was not checked.
  std::optional<std::string> signed_at;
  size_t unchecked_signature_size = 0;
};

// `bytes` read from a file as the variable `name`; nullopt with `why` saying what the bytes
// look like and how to convert them.
std::optional<DatabaseFile> DecodeDatabaseFile(const std::string &name, std::span<const uint8_t> bytes,
                                               std::string &why);

// The size of the EFI_VARIABLE_AUTHENTICATION_2 header at the start of `bytes` (TimeStamp and
// the WIN_CERTIFICATE_UEFI_GUID with a PKCS#7 CertType); 0 when the bytes do not start with one.
size_t AuthenticationHeaderSize(std::span<const uint8_t> bytes);

// One EFI_SIGNATURE_LIST of EFI_CERT_X509_GUID holding `der` (owner all zero).
std::vector<uint8_t> CertificateList(std::span<const uint8_t> der);

}  // namespace sbcheck
