// Signature databases as sbcheck reads them: db, dbx and dbt from one or more files, the lists
// and entries of a chain, and the text of what an entry holds.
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
  std::vector<uint8_t> header;  // the SignatureHeader, header_size bytes
  std::vector<SignatureEntry> entries;
};

// The lists of a chain that fills `bytes` exactly: every list at least its 28-byte header and
// its own header, an entry size of at least the owner's 16 bytes that divides what follows the
// headers. nullopt with `why` set otherwise; an empty chain is none.
std::optional<std::vector<SignatureList>> ParseSignatureLists(std::span<const uint8_t> bytes,
                                                              std::string &why);

// One file a database was read from.
struct DatabaseSource {
  std::string path;
  std::string format;  // as DatabaseFile names it
  // An authenticated variable's: when it was signed, and that its signature was not checked.
  std::optional<std::string> signed_at;
  size_t unchecked_signature_size = 0;
};

struct Database {
  std::string name;  // db, dbx, dbt
  std::vector<DatabaseSource> sources;
  uint32_t attributes = 0;
  std::vector<uint8_t> data;  // the variable's data: the chain
  std::vector<SignatureList> lists;
};

// The attributes of a database variable given as a bare chain: non-volatile, boot and runtime
// access, time-based authenticated writes, as firmware keeps db, dbx and dbt.
inline constexpr uint32_t kDatabaseAttributes = 0x27;

// What a database option names instead of a file when the variable is not there.
inline constexpr const char *kNoDatabase = "none";

// Reads the files at `paths` as the variable `name`, their lists one after the other in the
// order given (an efivarfs file's attributes are the variable's; otherwise kDatabaseAttributes).
// nullopt when `paths` is {"none"}: no such variable. A file in none of the forms DatabaseFile
// knows, or "none" beside files, is refused with `error` saying why.
std::optional<Database> ReadDatabase(const std::string &name, const std::vector<std::string> &paths,
                                     std::string &error);
// A database whose data is `chain`, parsed; false with `error` when it is not a chain of lists.
bool SetDatabaseData(Database &database, std::vector<uint8_t> chain, std::string &error);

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
