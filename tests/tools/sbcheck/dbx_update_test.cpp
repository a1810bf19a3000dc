// A dbx update appended as firmware appends an authenticated write to a signature database:
// the update's lists after the variable's, an EFI_SIGNATURE_DATA the variable holds (owner and
// data alike, in a list of the same type and entry size) left out, a list left empty dropped.
#include "tools/sbcheck/dbx_update.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_security/signature_list.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
  uint8_t owner;  // the owner GUID's first byte, the rest zero
  Bytes data;
};

// Writes a 28-byte header, then 16 owner bytes and the data for each entry. One 32-byte digest
// gives an entry size of 48 and a list size of 76. The entries must not be empty and must share
// one data size, because the first entry sets the size for all.
Bytes List(const EFI_GUID &type, const std::vector<Entry> &entries) {
  const uint32_t signature_size = static_cast<uint32_t>(16 + entries.front().data.size());
  const uint32_t list_size = static_cast<uint32_t>(28 + signature_size * entries.size());
  // Bytes 20 to 23 stay zero, so the list has no SignatureHeader.
  Bytes list(28, 0);
  std::memcpy(list.data(), &type, 16);
  std::memcpy(list.data() + 16, &list_size, 4);
  std::memcpy(list.data() + 24, &signature_size, 4);
  for (const Entry &e : entries) {
    Bytes owner(16, 0);
    owner[0] = e.owner;
    list.insert(list.end(), owner.begin(), owner.end());
    list.insert(list.end(), e.data.begin(), e.data.end());
  }
  return list;
}

Bytes Cat(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A parse failure is recorded as a test failure, but an empty result is returned so that the
// caller can carry on.
std::vector<sbcheck::SignatureList> Parse(const Bytes &chain) {
  std::string why;
  auto lists = sbcheck::ParseSignatureLists(chain, why);
  EXPECT_TRUE(lists.has_value()) << why;
  return lists.value_or(std::vector<sbcheck::SignatureList>{});
}

TEST(DbxUpdate, AppendsWhatTheVariableDoesNotHold) {
  const Bytes a(32, 0xA1), b(32, 0xB2), c(32, 0xC3);
  const Bytes existing = List(EFI_CERT_SHA256_GUID, {{1, a}, {1, b}});
  struct Case {
    const char *name;
    Bytes update;
    Bytes expected;  // the variable's data afterwards
    // Both count entries, not lists: an update of a, c and b against a variable holding a and b
    // gives 1 added and 2 already present.
    size_t added, already_present;
  };
  // In the last case c occurs three times in two lists. The first is added and the other two count
  // as already present, so entries added earlier in the same update are compared as well.
  const Case cases[] = {
      {"a new digest", List(EFI_CERT_SHA256_GUID, {{1, c}}),
       Cat({existing, List(EFI_CERT_SHA256_GUID, {{1, c}})}), 1, 0},
      {"held digests are left out, the list keeps the new one",
       List(EFI_CERT_SHA256_GUID, {{1, a}, {1, c}, {1, b}}),
       Cat({existing, List(EFI_CERT_SHA256_GUID, {{1, c}})}), 1, 2},
      {"a list of held digests only is dropped", List(EFI_CERT_SHA256_GUID, {{1, b}}), existing, 0, 1},
      {"another owner makes another EFI_SIGNATURE_DATA", List(EFI_CERT_SHA256_GUID, {{2, a}}),
       Cat({existing, List(EFI_CERT_SHA256_GUID, {{2, a}})}), 1, 0},
      {"the same bytes in a list of another type", List(EFI_CERT_X509_SHA256_GUID, {{1, a}}),
       Cat({existing, List(EFI_CERT_X509_SHA256_GUID, {{1, a}})}), 1, 0},
      {"an update repeating an entry adds it once",
       Cat({List(EFI_CERT_SHA256_GUID, {{1, c}, {1, c}}), List(EFI_CERT_SHA256_GUID, {{1, c}})}),
       Cat({existing, List(EFI_CERT_SHA256_GUID, {{1, c}})}), 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const sbcheck::AppendResult result =
        sbcheck::AppendSignatureLists(Parse(existing), existing, Parse(c.update));
    // Compares whole bytes, so list sizes must be rewritten too: cutting a list from three digests
    // to one takes it from 172 bytes to 76.
    EXPECT_EQ(result.chain, c.expected);
    EXPECT_EQ(result.added, c.added);
    EXPECT_EQ(result.already_present, c.already_present);
  }
}

TEST(DbxUpdate, WithoutAVariableTheUpdateIsTheData) {
  // A list with a SignatureHeader keeps it.
  Bytes with_header = List(EFI_CERT_SHA256_GUID, {{3, Bytes(32, 3)}});
  // The two bytes go between the fixed header and the first entry, so both size fields must be
  // adjusted to match.
  with_header.insert(with_header.begin() + 28, {0xAB, 0xCD});
  // Changing the low byte is enough, since 76 + 2 = 78 does not carry.
  with_header[16] += 2;  // SignatureListSize
  with_header[20] = 2;   // SignatureHeaderSize
  EXPECT_EQ(sbcheck::AppendSignatureLists({}, {}, Parse(with_header)).chain, with_header);
  // The two lists differ in type and entry size, 48 and 18 bytes, and must come out in order and
  // unmerged.
  const Bytes update =
      Cat({List(EFI_CERT_SHA256_GUID, {{1, Bytes(32, 1)}}), List(EFI_CERT_X509_GUID, {{1, {0x30, 0}}})});
  const sbcheck::AppendResult result = sbcheck::AppendSignatureLists({}, {}, Parse(update));
  EXPECT_EQ(result.chain, update);
  EXPECT_EQ(result.added, 2u);
}

}  // namespace
