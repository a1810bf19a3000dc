// Signed-looking PE images and signature databases for the Secure Boot verifier's tests: a
// WIN_CERTIFICATE table of chosen entries in the security directory of a pe_builder image,
// EFI_SIGNATURE_LIST bytes, and the image execution information table decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "image_security/signature_list.h"
#include "pe_builder.h"

namespace istest {

struct WinCertificate {
  uint16_t type = 0x0002;     // WIN_CERT_TYPE_PKCS_SIGNED_DATA; 0x0EF1 for an EFI_GUID entry
  std::vector<uint8_t> data;  // what follows the header (and the CertType GUID)
  EFI_GUID certType = EFI_CERT_TYPE_PKCS7_GUID;
  uint32_t length = 0;  // dwLength; 0: header and data
};

// The entries, each padded to 8 bytes, then Tail as raw bytes.
std::vector<uint8_t> CertificateTable(const std::vector<WinCertificate> &entries,
                                      const std::vector<uint8_t> &tail = {});

// A pe_builder image with Table appended and named by its security directory.
PeImage SignedPe(const std::vector<uint8_t> &table, PeSpec spec = {});

// One list of Type whose entries are an owner GUID followed by each of Entries (equal sizes).
std::vector<uint8_t> SignatureListBytes(const EFI_GUID &type,
                                        const std::vector<std::vector<uint8_t>> &entries);

// One EFI_IMAGE_EXECUTION_INFO entry.
struct ExecutionRecord {
  uint32_t action;
  std::u16string name;
  std::vector<uint8_t> path;
  bool hasList;
  EFI_GUID listType;
  std::vector<uint8_t> listData;  // the data of the list's first entry (after the owner)
  bool operator==(const ExecutionRecord &) const = default;
};

// The records of an EFI_IMAGE_EXECUTION_INFO_TABLE; none for NULL.
std::vector<ExecutionRecord> DecodeExecutionTable(const void *table);

}  // namespace istest
