// The texts a scenario is written in: GUIDs, UTF-8 names, hex data.
#include "platform_sim/variables/text.h"

#include <gtest/gtest.h>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/guid_text.h"
#include "platform_sim/machine/text_codec.h"

namespace sim {
namespace {

// Checks the text conversions by exact results and by refusals: GUID text is parsed and formatted
// in both letter cases, names go from UTF-8 to UTF-16 and back, and hex text becomes bytes and
// returns. The three parsers give a result that tests false on bad input, which is what the
// refusal loops look at. The tests share no state, so their order does not matter.
TEST(GuidText, ParsesRegistryFormsAndAliases) {
  const EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
  for (const char *text :
       {"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", "8be4df61-93ca-11d2-aa0d-00e098032b8c", "global"}) {
    const auto g = ParseGuid(text);
    ASSERT_TRUE(g) << text;
    EXPECT_TRUE(*g == global) << text;
  }
  EXPECT_EQ(GuidToString(global), "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}");
  EXPECT_EQ(FormatGuidLower(global), "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  // Byte order: Data1..Data3 are numbers, Data4 is bytes in text order.
  const auto g = ParseGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0x00112233u);
  EXPECT_EQ(g->Data2, 0x4455);
  EXPECT_EQ(g->Data3, 0x6677);
  EXPECT_EQ(g->Data4[0], 0x88);
  EXPECT_EQ(g->Data4[7], 0xFF);
}

TEST(GuidText, RefusesMalformedText) {
  // The fourth text has the usual 36 characters, with one dash missing and one digit added, so a
  // length check alone would let it through. "Global" shows that the alias, unlike the hex digits,
  // is case-sensitive.
  for (const char *text : {"", "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "8BE4DF61-93CA-11D2-AA0D-00E098032B8",
                           "8BE4DF6193CA-11D2-AA0D-00E098032B8C0", "8BE4DF61-93CA-11D2-AA0D-00E098032B8G",
                           "{8BE4DF61 93CA 11D2 AA0D 00E098032B8C}", "Global"})
    EXPECT_FALSE(ParseGuid(text)) << text;
}

TEST(TextCodec, Utf8AndUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"Boot0001", u"Boot0001"}, {"é€", u"é€"}, {"\xF0\x9F\x98\x80", u"\U0001F600"}, {"", u""}};
  for (const auto &c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // Cut sequences, stray continuation bytes, overlong forms and encoded surrogates.
  for (const char *bad : {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "a\xE2\x82"})
    EXPECT_FALSE(Utf8ToUtf16(bad)) << "accepted malformed UTF-8";
}

TEST(TextCodec, Hex) {
  EXPECT_EQ(ParseHex("00 ff\tAb\n"), (Bytes{0x00, 0xFF, 0xAB}));
  EXPECT_EQ(ParseHex(""), Bytes{});
  // Whitespace may stand between bytes but not split one, and a 0x prefix is refused.
  for (const char *bad : {"0", "0 0", "zz", "0x00"}) EXPECT_FALSE(ParseHex(bad)) << bad;
  EXPECT_EQ(FormatHex({0x0A, 0xB0}), "0AB0");
  EXPECT_EQ(HexNumber(0x5001B, 8), "0x0005001B");
}

}  // namespace
}  // namespace sim
