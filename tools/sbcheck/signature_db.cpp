/*
 * Turns the raw bytes of EFI signature databases into lists and entries that remember their place
 * in the chain, and renders what they hold as text. ReadDatabase decodes the source files, joins
 * their chains and passes the result to SetDatabaseData, which stores the bytes and the parsed
 * lists together once ParseSignatureLists has accepted the whole chain. Offsets count over the
 * joined chain, so FindEntry can lead from one back to its list and entry.
 */
#include "tools/sbcheck/signature_db.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

#include "image_security/signature_list.h"
#include "platform_sim/boot/guid_util.h"
#include "platform_sim/variables/text.h"
#include "tools/common/known_guids.h"
#include "tools/common/read_file.h"
#include "tools/sbcheck/database_file.h"

namespace sbcheck {

namespace {

// Copies with memcpy because a field may start at any alignment in the buffer. The value is in
// host byte order, and the caller makes sure that four bytes are there.
uint32_t Read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::optional<std::vector<SignatureList>> ParseSignatureLists(std::span<const uint8_t> bytes,
                                                              std::string &why) {
  std::vector<SignatureList> lists;
  if (bytes.empty()) {
    why = "no signature list";
    return std::nullopt;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t left = bytes.size() - at;
    const std::string where = "list at offset " + std::to_string(at);
    // Tested before a header field is read, so the reads at offsets 16, 20 and 24 stay inside the
    // chain.
    if (left < sizeof(EFI_SIGNATURE_LIST)) {
      why = where + ": " + std::to_string(left) + " bytes, fewer than a list header";
      return std::nullopt;
    }
    SignatureList list;
    list.offset = at;
    std::memcpy(&list.type, bytes.data() + at, sizeof list.type);
    list.list_size = Read32(bytes.data() + at + 16);
    list.header_size = Read32(bytes.data() + at + 20);
    list.signature_size = Read32(bytes.data() + at + 24);
    // The lower bound also guarantees progress: a size of 0 would leave `at` where it is and the
    // loop would not end.
    if (list.list_size < sizeof(EFI_SIGNATURE_LIST) || list.list_size > left) {
      why = where + ": SignatureListSize " + std::to_string(list.list_size) + " does not fit the " +
            std::to_string(left) + " bytes left";
      return std::nullopt;
    }
    // Summed in 64 bits because header_size comes from the file: in 32 bits, 0xFFFFFFFF + 28 would
    // wrap to 27 and pass the next test.
    const uint64_t headers = sizeof(EFI_SIGNATURE_LIST) + uint64_t{list.header_size};
    if (headers > list.list_size) {
      why = where + ": SignatureHeaderSize " + std::to_string(list.header_size) + " runs past the list";
      return std::nullopt;
    }
    list.header.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + sizeof(EFI_SIGNATURE_LIST)),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + headers));
    const uint64_t body = list.list_size - headers;
    // The minimum of 16 is tested first and so keeps zero out of the modulo. A SHA-256 list of two
    // entries has list_size 124 and no signature header: 124 - 28 = 96 bytes of body, and 96 / 48
    // = 2 entries. An empty body passes and gives a list without entries.
    if (list.signature_size < 16 || body % list.signature_size != 0) {
      why = where + ": SignatureSize " + std::to_string(list.signature_size) + " does not divide the " +
            std::to_string(body) + " bytes of entries";
      return std::nullopt;
    }
    for (uint64_t e = 0; e < body / list.signature_size; ++e) {
      SignatureEntry entry;
      entry.offset = at + headers + e * list.signature_size;
      std::memcpy(&entry.owner, bytes.data() + entry.offset, sizeof entry.owner);
      entry.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(entry.offset + 16),
                        bytes.begin() + static_cast<std::ptrdiff_t>(entry.offset + list.signature_size));
      list.entries.push_back(std::move(entry));
    }
    at += list.list_size;
    lists.push_back(std::move(list));
  }
  return lists;
}

bool SetDatabaseData(Database &database, std::vector<uint8_t> chain, std::string &error) {
  // Parsed before the move, so a chain that is refused leaves the database as it was. Entries hold
  // copies of their bytes, so moving the chain does not disturb them.
  auto lists = ParseSignatureLists(chain, error);
  if (!lists) return false;
  database.data = std::move(chain);
  database.lists = std::move(*lists);
  return true;
}

std::optional<Database> ReadDatabase(const std::string &name, const std::vector<std::string> &paths,
                                     std::string &error) {
  // Callers tell the two meanings of nullopt apart by this string: it stays empty for a variable
  // declared absent, so an old message must not survive.
  error.clear();
  bool none = false;
  for (const auto &path : paths) none = none || path == kNoDatabase;
  if (none) {
    if (paths.size() != 1) error = std::string(kNoDatabase) + " given beside files";
    return std::nullopt;
  }
  Database database;
  database.name = name;
  std::vector<uint8_t> chain;
  std::optional<uint32_t> attributes;
  for (const auto &path : paths) {
    std::vector<uint8_t> bytes;
    if (!tools::ReadFile(path, bytes, error, tools::kCertificateFileLimit)) return std::nullopt;
    std::string why;
    auto file = DecodeDatabaseFile(name, bytes, why);
    if (!file) {
      error = path + ": " + why;
      return std::nullopt;
    }
    // Once a value is set, later files do not change it.
    if (!attributes) attributes = file->attributes;
    chain.insert(chain.end(), file->chain.begin(), file->chain.end());
    database.sources.push_back({path, file->format, file->signed_at, file->unchecked_signature_size});
  }
  database.attributes = attributes.value_or(kDatabaseAttributes);
  if (!SetDatabaseData(database, std::move(chain), error)) return std::nullopt;
  return database;
}

// The pointers lead into `lists` and hold while that vector is unchanged. An offset inside an
// entry, not at its start, gives two nulls.
FoundEntry FindEntry(const std::vector<SignatureList> &lists, size_t offset) {
  for (const auto &list : lists)
    for (const auto &entry : list.entries)
      if (entry.offset == offset) return {&list, &entry};
  return {};
}

std::string GuidText(const EFI_GUID &g) {
  return sim::GuidToString(g);
}

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string SignatureTypeName(const EFI_GUID &type) {
  return std::string(tools::KnownGuidName(type));
}

std::optional<std::string> CertificateSubject(std::span<const uint8_t> der) {
  const unsigned char *p = der.data();
  X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (certificate == nullptr) return std::nullopt;
  std::optional<std::string> subject;
  if (BIO *out = BIO_new(BIO_s_mem())) {
    // Without ESC_MSB, and with conversion to UTF-8, letters outside ASCII stay readable instead
    // of becoming backslash escapes.
    constexpr unsigned long kFlags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
    if (X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, kFlags) >= 0) {
      char *text = nullptr;
      // The text belongs to the BIO and has no terminating zero, so it is copied by size before
      // BIO_free.
      const long size = BIO_get_mem_data(out, &text);
      subject = std::string(text, static_cast<size_t>(size));
    }
    BIO_free(out);
  }
  X509_free(certificate);
  return subject;
}

}  // namespace sbcheck
