// The HII database's reader of package lists: the string blocks of the UEFI HII format with their
// ids, and the damaged lists it refuses.
#include "platform_sim/devices/hii_string_package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low bytes of a value, lowest first: 0x1234 in 2 bytes becomes 34 12.
void Put(Bytes &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
Bytes Ucs2(const std::u16string &text) {
  Bytes out;
  for (char16_t c : text) Put(out, c, 2);
  Put(out, 0, 2);
  return out;
}
// A string package in `language` with `blocks` (the end block is the caller's).
Bytes StringPackage(const std::string &language, const Bytes &blocks) {
  // The fixed part after the 4-byte package header: header size, string offset, a 32-byte language
  // window and a 2-byte language name id. Together with that header it makes the 46 below.
  Bytes header(42, 0);
  const uint32_t size = static_cast<uint32_t>(46 + language.size() + 1);
  // The blocks follow the language text directly, so one number serves as header size and as
  // string offset. For "en-US" it is 46 + 5 + 1 = 52.
  std::memcpy(header.data(), &size, 4);
  std::memcpy(header.data() + 4, &size, 4);
  header.insert(header.end(), language.begin(), language.end());
  header.push_back(0);
  header.insert(header.end(), blocks.begin(), blocks.end());
  Bytes package;
  // A package header packs a 24-bit length and an 8-bit type into one word. The length includes
  // these 4 bytes, which header does not contain yet.
  Put(package, static_cast<uint32_t>(header.size() + 4) | (0x04u << 24), 4);
  package.insert(package.end(), header.begin(), header.end());
  return package;
}
// Wraps packages in a list; withEnd = false omits the end package to make a damaged one.
Bytes List(const std::vector<Bytes> &packages, bool withEnd = true) {
  Bytes body;
  for (const Bytes &p : packages) body.insert(body.end(), p.begin(), p.end());
  if (withEnd) Put(body, 4 | (0xDFu << 24), 4);
  // The 16 bytes of the list's GUID, with an arbitrary fill. The length after it covers the
  // 20-byte list header as well as the packages.
  Bytes list(16, 0xAB);
  Put(list, static_cast<uint32_t>(20 + body.size()), 4);
  list.insert(list.end(), body.begin(), body.end());
  return list;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(HiiStringPackage, BlocksGiveIdsInOrderWithSkipsDuplicatesAndExtensions) {
  // Ids start at 1 and rise by one per string or duplicate, while skip blocks add their count.
  // Counts are little-endian: {0x16, 2, 0} announces two strings, and {0x21, 0x00, 0x01} skips 256
  // ids, from 8 to 263.
  const Bytes blocks = Cat({{0x14},
                            Ucs2(u"One"),  // id 1
                            {0x22, 2},     // ids 2 and 3 skipped
                            {0x15, 7},
                            Ucs2(u"Four"),  // with a font id
                            {0x16, 2, 0},
                            Ucs2(u"Five"),
                            Ucs2(u"Six"),
                            {0x20, 1, 0},                    // id 7 duplicates id 1
                            {0x31, 0x40, 6, 0, 0xAA, 0xBB},  // EXT2 font block, 6 bytes, no id
                            {0x21, 0x00, 0x01},              // ids 8..263 skipped
                            {0x10, 'A', 'S', 'C', 0},        // id 264, SCSU ASCII
                            {0x00}});
  sim::HiiPackageListContents contents;
  std::string error;
  // Pointer and size come from two equal temporaries; both live until the call has returned, and
  // contents owns its strings afterwards.
  ASSERT_TRUE(sim::ReadHiiPackageList(
      List({StringPackage("en-US", blocks), StringPackage("fr-FR", {0x00})}).data(),
      List({StringPackage("en-US", blocks), StringPackage("fr-FR", {0x00})}).size(), &contents, &error))
      << error;
  ASSERT_EQ(contents.stringPackages.size(), 2u);
  const auto &en = contents.stringPackages[0];
  EXPECT_EQ(en.language, "en-US");
  const std::map<uint16_t, std::u16string> expected = {{1, u"One"}, {4, u"Four"}, {5, u"Five"},
                                                       {6, u"Six"}, {7, u"One"},  {264, u"ASC"}};
  EXPECT_EQ(en.strings, expected);
  EXPECT_EQ(contents.stringPackages[1].language, "fr-FR");
  // A package with nothing but an end block is valid and is still reported, with an empty map.
  EXPECT_TRUE(contents.stringPackages[1].strings.empty());
}

TEST(HiiStringPackage, DamagedListsAreRefusedWithAReason) {
  // The base for the damaged copies: a package of 62 bytes in a list of 20 + 62 + 4 = 86.
  const Bytes good = List({StringPackage("en-US", Cat({{0x14}, Ucs2(u"One"), {0x00}}))});
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"list length beyond the bytes",
       [&] {
         Bytes b = good;
         // Offset 16 is the low byte of the list length, right after the GUID: 86 becomes 87, one
         // more than the bytes given.
         b[16] += 1;
         return b;
       }()},
      {"list shorter than its header", Bytes(good.begin(), good.begin() + 19)},
      {"no end package", List({StringPackage("en-US", Cat({{0x14}, Ucs2(u"One"), {0x00}}))}, false)},
      {"package length past the list",
       [&] {
         Bytes b = good;
         // Offset 20 is the low byte of the first package's length: 62 becomes 70, which ends at
         // 90 in a list of 86.
         b[20] += 8;
         return b;
       }()},
      {"package length below its header",
       [&] {
         Bytes b = good;
         // A length of 2 cannot even cover the 4-byte package header; the type in the fourth byte
         // is left alone.
         b[20] = 2;
         b[21] = b[22] = 0;
         return b;
       }()},
      {"string without terminator", List({StringPackage("en-US", Bytes{0x14, 'O', 0, 'n', 0})})},
      {"no end block", List({StringPackage("en-US", Cat({{0x14}, Ucs2(u"One")}))})},
      {"unknown block type", List({StringPackage("en-US", Bytes{0x99, 0x00})})},
      {"extended block longer than the package",
       List({StringPackage("en-US", Bytes{0x30, 0x40, 0x7F, 0x00})})},
      {"duplicate of an id without string", List({StringPackage("en-US", Bytes{0x20, 5, 0, 0x00})})},
      {"SCSU beyond ASCII", List({StringPackage("en-US", Bytes{0x10, 0xC3, 0xA9, 0, 0x00})})},
      {"header size past the package",
       [&] {
         Bytes b = good;
         // Offset 24 is the low byte of the string header's size: 52 becomes 255, beyond the 62
         // bytes of the package.
         b[24] = 0xFF;
         return b;
       }()},
  };
  for (const Case &c : cases) {
    sim::HiiPackageListContents contents;
    std::string error;
    EXPECT_FALSE(sim::ReadHiiPackageList(c.bytes.data(), c.bytes.size(), &contents, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // The undamaged list must be accepted, otherwise the refusals above could have a common cause
  // unrelated to the damage.
  sim::HiiPackageListContents contents;
  std::string error;
  EXPECT_TRUE(sim::ReadHiiPackageList(good.data(), good.size(), &contents, &error)) << error;
}

}  // namespace
