// The execution-table decoder on tables the driver could not have written correctly: every
// length is checked against the bytes it claims, and a signature that is no list is shown raw.
#include "tools/sbcheck/execution_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_security/signature_list.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// NumberOfImages, then each entry as given.
Bytes Table(uint64_t count, const std::vector<Bytes> &entries) {
  Bytes t;
  for (int i = 0; i < 8; ++i) t.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (const Bytes &e : entries) t.insert(t.end(), e.begin(), e.end());
  return t;
}

// Action, InfoSize (given or computed), the name "A", a path of one end node, then `tail`.
Bytes Entry(uint32_t action, const Bytes &tail, int64_t info_size = -1) {
  const Bytes body = {'A', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  Bytes e;
  Put32(e, action);
  Put32(e, info_size < 0 ? static_cast<uint32_t>(8 + body.size() + tail.size())
                         : static_cast<uint32_t>(info_size));
  e.insert(e.end(), body.begin(), body.end());
  e.insert(e.end(), tail.begin(), tail.end());
  return e;
}

Bytes DigestList() {
  Bytes l(28, 0);
  std::memcpy(l.data(), &EFI_CERT_SHA256_GUID, 16);
  const uint32_t list_size = 28 + 16 + 32, signature_size = 16 + 32;
  std::memcpy(l.data() + 16, &list_size, 4);
  std::memcpy(l.data() + 24, &signature_size, 4);
  l.resize(list_size, 0xAB);
  return l;
}

TEST(ExecutionTableDecode, WellFormedEntriesDecodeOneAfterAnother) {
  const Bytes table = Table(2, {Entry(3, DigestList()), Entry(9, {})});
  std::string why;
  const auto records = sbcheck::DecodeExecutionTable(table, why);
  ASSERT_TRUE(records) << why;
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].action, 3u);
  EXPECT_EQ((*records)[0].name, u"A");
  EXPECT_EQ((*records)[0].device_path.size(), 4u);
  ASSERT_EQ((*records)[0].lists.size(), 1u);
  EXPECT_EQ((*records)[0].lists[0].entries.at(0).data, Bytes(32, 0xAB));
  EXPECT_EQ((*records)[1].action, 9u);
  EXPECT_TRUE((*records)[1].signature.empty());
  EXPECT_EQ(sbcheck::ExecutionTableSize(table.data()), table.size());
}

TEST(ExecutionTableDecode, LengthsThatDoNotFitAreRefused) {
  struct Case {
    const char *name;
    Bytes table;
    const char *why;
  };
  const Bytes nameless = {1, 0, 0, 0, 12, 0, 0, 0, 'A', 0, 'B', 0};  // the name runs to the end
  Bytes long_path = Entry(0, {});
  long_path[14] = 8;  // the end node claims 8 bytes of an entry that has 4 left
  const Case cases[] = {
      {"no header", Bytes(4, 0), "shorter than its header"},
      {"more entries than bytes", Table(2, {Entry(0, {})}), "entry 1: past the table's end"},
      {"InfoSize past the table", Table(1, {Entry(0, {}, 200)}), "InfoSize 200 does not fit"},
      {"InfoSize below the entry header", Table(1, {Entry(0, {}, 4)}), "InfoSize 4 does not fit"},
      {"a name without its terminator", Table(1, {nameless}), "no terminator"},
      {"a device path past the entry", Table(1, {long_path}), "device path does not end"},
  };
  for (const Case &c : cases) {
    std::string why;
    EXPECT_FALSE(sbcheck::DecodeExecutionTable(c.table, why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

TEST(ExecutionTableDecode, ASignatureThatIsNoListIsKeptRaw) {
  Bytes list = DigestList();
  list[24] = 7;  // SignatureSize 7: no entry fits
  std::string why;
  const auto records = sbcheck::DecodeExecutionTable(Table(1, {Entry(1, list)}), why);
  ASSERT_TRUE(records) << why;
  EXPECT_TRUE((*records)[0].lists.empty());
  EXPECT_EQ((*records)[0].signature, list);
  EXPECT_NE((*records)[0].signature_error.find("SignatureSize 7"), std::string::npos);
}

TEST(ExecutionTableDecode, ActionsByName) {
  EXPECT_EQ(sbcheck::ActionText(0), "EFI_IMAGE_EXECUTION_AUTH_UNTESTED");
  EXPECT_EQ(sbcheck::ActionText(4), "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND");
  EXPECT_EQ(sbcheck::ActionText(10), "EFI_IMAGE_EXECUTION_INITIALIZED|EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED");
  EXPECT_EQ(sbcheck::ActionText(0x16), "AUTHENTICATION_6|0x10");
}

}  // namespace
