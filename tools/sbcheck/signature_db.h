// Signature databases as sbcheck reads them: db, dbx and dbt files (an efivarfs variable file
// or a bare chain of EFI_SIGNATURE_LIST records), the lists and entries of a chain, and the
// text of what an entry holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"

namespace sbcheck {

struct SignatureEntry {
  size_t offset = 0;  // of its EFI_SIGNATURE_DATA from the start of the chain
  EFI_GUID owner{};
  std::vector<uint8_t> data;  // after the owner
};

struct SignatureList {
  size_t offset = 0;  // from the start of the chain
  EFI_GUID type{};
  uint32_t list_size = 0, header_size = 0, signature_size = 0;
  std::vector<SignatureEntry> entries;
};

// The lists of a chain that fills `bytes` exactly: every list at least its 28-byte header and
// its own header, an entry size of at least the owner's 16 bytes that divides what follows the
// headers. nullopt with `why` set otherwise; an empty chain is none.
std::optional<std::vector<SignatureList>> ParseSignatureLists(std::span<const uint8_t> bytes,
                                                              std::string &why);

struct Database {
  std::string name;    // db, dbx, dbt
  std::string path;    // the file it came from
  std::string format;  // "efivarfs" or "signature lists"
  uint32_t attributes = 0;
  std::vector<uint8_t> data;  // the variable's data: the chain
  std::vector<SignatureList> lists;
};

// The attributes of a database variable given as a bare chain: non-volatile, boot and runtime
// access, time-based authenticated writes, as firmware keeps db, dbx and dbt.
inline constexpr uint32_t kDatabaseAttributes = 0x27;

// Reads the file at `path` as the variable `name`. A file that parses as a chain from offset 0
// is a bare chain; one whose first 4 bytes are valid variable attributes and whose rest parses
// as a chain is an efivarfs file. Anything else is refused with `error` saying why.
bool ReadDatabase(const std::string &name, const std::string &path, Database &database, std::string &error);

// The entry whose EFI_SIGNATURE_DATA starts at `offset` of the chain, and its list.
struct FoundEntry {
  const SignatureList *list = nullptr;
  const SignatureEntry *entry = nullptr;
};
FoundEntry FindEntry(const std::vector<SignatureList> &lists, size_t offset);

std::string GuidText(const EFI_GUID &guid);  // registry form, upper case, in braces, as bootsim shows it
std::string HexText(std::span<const uint8_t> bytes);
// EFI_CERT_SHA256_GUID and the other signature types this system knows; "" for others.
std::string SignatureTypeName(const EFI_GUID &type);
// The subject of a DER certificate (OpenSSL's one-line form); nullopt when it does not decode.
std::optional<std::string> CertificateSubject(std::span<const uint8_t> der);

}  // namespace sbcheck
