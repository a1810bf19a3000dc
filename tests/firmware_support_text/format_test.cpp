// The format engine: every conversion, the layout rules, the limits and truncation.
#include "firmware_support/print/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"

namespace {

// One finished conversion. The format is kept beside the two texts only so that a failure message
// can name the row it came from.
struct Case {
  std::string format;
  std::string actual;
  std::string expected;
};

// Formats into a 256-byte buffer and folds the return value into the text: a count that differs
// from the terminated length adds " <returned n>" to the actual text. A wrong count therefore
// fails the same comparison as wrong characters, and the tables need no second column for it.
template <typename... A>
Case Narrow(const char *expected, const char *format, A... args) {
  char buffer[256];
  const UINTN n = FormatToNarrow(buffer, sizeof(buffer), 0, format, args...);
  std::string text(buffer);
  if (n != text.size()) text += " <returned " + std::to_string(n) + ">";
  return {format, text, expected};
}

// Code units from 0x80 up turn into '?', so wide results can share the narrow tables. A test that
// cares which such character came out has to compare the wide buffer itself.
std::string Ascii(const std::u16string &wide) {
  std::string out;
  for (char16_t c : wide) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The wide counterpart of Narrow. FormatToWide takes its size in bytes, hence sizeof rather than
// the element count, but returns characters, which is why n can be compared with the converted
// text's length.
template <typename... A>
Case Wide(const char *expected, const char16_t *format, A... args) {
  CHAR16 buffer[256];
  const UINTN n = FormatToWide(buffer, sizeof(buffer), format, args...);
  std::string text = Ascii(buffer);
  if (n != text.size()) text += " <returned " + std::to_string(n) + ">";
  return {Ascii(format), text, expected};
}

// EXPECT_EQ rather than ASSERT_EQ, so that one bad row doesn't hide the rows after it.
void ExpectAll(const std::vector<Case> &cases) {
  for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected) << "format \"" << c.format << "\"";
}

// Bytes such as 0x0D, 0x00 and 0x03 show a missing leading zero in the printed GUID at once.
constexpr EFI_GUID kGuid =
    FW_GUID(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C);

// The width includes the sign ("%05d" of -42 has three digits of zero padding and value after
// "-0"... giving "-0042"), while a precision counts digits alone ("%.3d" of -5 gives "-005"). Zero
// padding gives way to spaces once a precision, left alignment or grouping is present: "%08.3d" of
// 7 is five spaces and "007". Zero with precision 0 prints no digit, except when grouped.
TEST(FormatNumbers, DecimalSignsPaddingAndGrouping) {
  ExpectAll({
      Narrow("-0042", "%05d", -42),
      Narrow("42   |", "%-5d|", 42),
      Narrow("00042", "%05d", 42),
      Narrow(" 0042", "% 05d", 42),
      Narrow("  +42", "%+5d", 42),
      Narrow("+5", "%+d", 5),
      Narrow(" 5", "% d", 5),
      Narrow("-5", "%+d", -5),
      Narrow("7       |", "%-08d|", 7),
      Narrow("     007", "%08.3d", 7),
      Narrow("-005", "%.3d", -5),
      Narrow(" -007", "%5.3d", -7),
      Narrow("", "%.0d", 0),
      Narrow("+", "%+.0d", 0),
      Narrow("0", "%d", 0),
      Narrow("-2147483648", "%d", INT_MIN),
      Narrow("-1", "%d", static_cast<int>(0xFFFFFFFF)),
      Narrow("4294967295", "%u", 0xFFFFFFFFu),
      Narrow("-9223372036854775808", "%ld", INT64_MIN),
      Narrow("18446744073709551615", "%lu", UINT64_MAX),
      Narrow("1,234,567", "%,d", 1234567),
      Narrow("-1,234,567", "%,d", -1234567),
      Narrow("999", "%,d", 999),
      Narrow("1,000", "%,d", 1000),
      Narrow("0", "%,.0d", 0),
      Narrow("     1,234", "%,10d", 1234),
      Narrow("     1,234", "%0,10d", 1234),
      Narrow("18,446,744,073,709,551,615", "%,lu", UINT64_MAX),
  });
}

// Without 'l' the argument is read as 32 bits, so -1 gives eight F digits, not sixteen. The case
// of the conversion letter makes no difference to the digits.
TEST(FormatNumbers, HexadecimalIsUpperCase) {
  ExpectAll({
      Narrow("FF", "%x", 255),
      Narrow("00FF", "%04x", 255),
      Narrow("0A", "%2X", 10),
      Narrow("A", "%X", 10),
      Narrow("", "%.0X", 0),
      Narrow("FFFFFFFF", "%x", -1),
      Narrow("123456789ABCDEF0", "%lx", 0x123456789ABCDEF0ull),
      Narrow("00000000DEADBEEF", "%016lX", 0xDEADBEEFull),
      Narrow("12D687", "%,x", 1234567),  // grouping is for decimal only
      Narrow("+FF", "%+x", 255),         // the sign flag applies to every number but %p
      Narrow("  FF", "%4x", 255),
  });
}

// The casts matter: a '*' takes a UINTN, and a variadic call converts nothing to the type the
// callee reads. Width comes first, then precision, then the value, so 6, 3, 3 under "%*.*d" gives
// "   003".
TEST(FormatNumbers, WidthAndPrecisionFromArguments) {
  ExpectAll({
      Narrow("    42", "%*d", static_cast<UINTN>(6), 42),
      Narrow("42    |", "%-*d|", static_cast<UINTN>(6), 42),
      Narrow("0003", "%.*d", static_cast<UINTN>(4), 3),
      Narrow("   003", "%*.*d", static_cast<UINTN>(6), static_cast<UINTN>(3), 3),
  });
}

// The zero padding only fills a width that is given: 0x1234 without one stays "1234", and 0xAB in
// ten places becomes "00000000AB". All 64 bits print without an 'l'.
TEST(FormatNumbers, PointerIsLongZeroPaddedHexWithoutSign) {
  ExpectAll({
      Narrow("1234", "%p", reinterpret_cast<void *>(0x1234)),
      Narrow("0", "%p", static_cast<void *>(nullptr)),
      Narrow("00000000AB", "%10p", reinterpret_cast<void *>(0xAB)),
      Narrow("ABCDEF0123456789", "% +p", reinterpret_cast<void *>(0xABCDEF0123456789ull)),
  });
}

// The "<null string>" placeholder is treated like any other text, so a precision of 5 cuts it to
// "<null". An unknown conversion prints its own letter, and a specification that the format's end
// leaves unfinished prints nothing.
TEST(FormatText, StringsAndCharacters) {
  ExpectAll({
      Narrow("abc", "%a", "abc"),
      Narrow("abc", "%.3a", "abcdef"),
      Narrow("   ab", "%5a", "ab"),
      Narrow("ab   |", "%-5a|", "ab"),
      Narrow("   ab", "%.5a", "ab"),  // a precision beyond the text pads in front of it
      Narrow("[]", "[%a]", ""),
      Narrow("<null string>", "%a", static_cast<const char *>(nullptr)),
      Narrow("<null", "%.5a", static_cast<const char *>(nullptr)),
      Narrow("wide", "%s", u"wide"),
      Narrow("wide", "%S", u"wide"),
      Narrow("<null string>", "%s", static_cast<const char16_t *>(nullptr)),
      Narrow("A", "%c", 'A'),
      Narrow("A", "%c", 0x10041),  // low 16 bits, then cut to a narrow character
      Narrow("  A", "%3c", 'A'),
      Narrow("100%", "100%%"),
      Narrow("k", "%k"),
      Narrow("ab", "ab%"),
      Narrow("ab", "ab%-5"),
  });
}

// The conversion letter fixes the width of the argument, not that of the output: %a takes narrow
// text and %s wide text, whichever kind of buffer is filled.
TEST(FormatText, WideAndNarrowCross) {
  ExpectAll({
      Wide("narrow in wide", u"%a in %s", "narrow", u"wide"),
      Wide("x=00FF", u"x=%04x", 255),
      Wide("Boot0001", u"Boot%04X", 1),
  });
  // Checked outside the table because Ascii would turn this character into '?' and hide whether
  // all 16 bits arrived.
  CHAR16 wide[16];
  EXPECT_EQ(FormatToWide(wide, sizeof(wide), u"%c", 0x0141), 1u);
  EXPECT_EQ(wide[0], u'\u0141');
}

TEST(FormatEngineOptions, EveryWidthCombination) {
  // FormatEngine takes a va_list, so this variadic lambda builds one and lets a row set the option
  // bits directly. The format is an untyped pointer: only kFormatWideFormat says that it is wide,
  // and a flag that disagrees with the literal would misread it.
  auto run = [](void *buffer, UINTN size, UINTN options, const void *format, ...) {
    va_list args;
    va_start(args, format);
    const UINTN n = FormatEngine(buffer, size, options, format, args);
    va_end(args);
    return n;
  };
  CHAR8 narrow[32];
  CHAR16 wide[32];
  EXPECT_EQ(run(narrow, 32, kFormatWideFormat, u"%d-%a", 7, "x"), 3u);
  EXPECT_STREQ(narrow, "7-x");
  // The size is 32 for the wide array too, an element count, unlike the byte count that
  // FormatToWide takes.
  EXPECT_EQ(run(wide, 32, kFormatWideOutput, "%d-%s", 7, u"y"), 3u);
  EXPECT_EQ(std::u16string(wide), u"7-y");
  // Five digits plus the line feed, which counts as two characters after its expansion, make 7.
  EXPECT_EQ(run(nullptr, 0, kFormatCountOnly | kFormatWideFormat, u"%05d\n", 1), 7u);
}

// The date prints as month/day/year, then two spaces and the time without its 59 seconds. The GUID
// text has 36 characters, so a precision of 40 puts four spaces in front; "Not Found" has nine, so
// a width of 12 adds three.
TEST(FormatSpecial, GuidTimeAndNulls) {
  const EFI_TIME time = {2024, 3, 7, 9, 5, 59, 0, 0, 0, 0, 0};
  ExpectAll({
      Narrow("8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "%g", &kGuid),
      Narrow("<null guid>", "%g", static_cast<const EFI_GUID *>(nullptr)),
      Narrow("03/07/2024  09:05", "%t", &time),
      Narrow("<null time>", "%t", static_cast<const EFI_TIME *>(nullptr)),
      // A precision cuts only %a and %s texts; the text of %g, %t and %r is whole, and a
      // precision beyond it pads in front of it as for any text.
      Narrow("[8BE4DF61-93CA-11D2-AA0D-00E098032B8C]", "[%.8g]", &kGuid),
      Narrow("[    8BE4DF61-93CA-11D2-AA0D-00E098032B8C]", "[%.40g]", &kGuid),
      Narrow("[<null guid>]", "[%.3g]", static_cast<const EFI_GUID *>(nullptr)),
      Narrow("[03/07/2024  09:05]", "[%.2t]", &time),
      Narrow("[<null time>]", "[%.0t]", static_cast<const EFI_TIME *>(nullptr)),
      Narrow("[Not Found]", "[%.3r]", EFI_NOT_FOUND),
      Narrow("[00000022]", "[%.0r]", EfiErrorCode(34)),
      Narrow("[   Not Found]", "[%12.3r]", EFI_NOT_FOUND),
  });
}

TEST(FormatSpecial, StatusTextsExactly) {
  // Indexed by the status value itself, since success is 0 and the warnings follow it without the
  // error bit.
  const char *warnings[] = {"Success",
                            "Warning Unknown Glyph",
                            "Warning Delete Failure",
                            "Warning Write Failure",
                            "Warning Buffer Too Small",
                            "Warning Stale Data"};
  // Error codes start at 1, so code i is at index i - 1: "Load Error" is code 1 and "Compromised
  // Data" code 33. A text inserted or dropped in the middle shifts all those after it.
  const char *errors[] = {"Load Error",           "Invalid Parameter",  "Unsupported",
                          "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
                          "Device Error",         "Write Protected",    "Out of Resources",
                          "Volume Corrupt",       "Volume Full",        "No Media",
                          "Media changed",        "Not Found",          "Access Denied",
                          "No Response",          "No mapping",         "Time out",
                          "Not started",          "Already started",    "Aborted",
                          "ICMP Error",           "TFTP Error",         "Protocol Error",
                          "Incompatible Version", "Security Violation", "CRC Error",
                          "End of Media",         "Reserved (29)",      "Reserved (30)",
                          "End of File",          "Invalid Language",   "Compromised Data"};
  std::vector<Case> cases;
  for (UINTN i = 0; i < 6; ++i) cases.push_back(Narrow(warnings[i], "%r", static_cast<EFI_STATUS>(i)));
  for (UINTN i = 1; i <= 33; ++i) cases.push_back(Narrow(errors[i - 1], "%r", EfiErrorCode(i)));
  cases.push_back(Narrow("Not Found", "%r", EFI_NOT_FOUND));
  // The first value past each table, 6 and error 34, has no text and prints as eight hexadecimal
  // digits. These are the low 32 bits only, so the error bit doesn't show: error 34 gives
  // "00000022", and the error bit alone gives "00000000" instead of "Success".
  cases.push_back(Narrow("00000006", "%r", static_cast<EFI_STATUS>(6)));
  cases.push_back(Narrow("00000022", "%r", EfiErrorCode(34)));
  cases.push_back(Narrow("00000000", "%r", EFI_ERROR_BIT));
  cases.push_back(Narrow("ABCDEF00", "%r", static_cast<EFI_STATUS>(0x12345678ABCDEF00ull)));
  cases.push_back(Narrow("  Aborted|", "%9r|", EFI_ABORTED));
  ExpectAll(cases);
}

// A pair in either order counts as one line end, so "\r\n" doesn't grow a second \r, and a \r with
// no line feed beside it is left as it is.
TEST(FormatLineEnds, LineFeedBecomesCarriageReturnLineFeed) {
  ExpectAll({
      Narrow("a\r\nb", "a\nb"), Narrow("a\r\nb", "a\n\rb"), Narrow("a\r\nb", "a\r\nb"),
      Narrow("a\rb", "a\rb"), Narrow("a\r\n\r\n", "a\n\n"),
      Narrow("a\r\n\r\n", "a\n\r\r\n"),  // the swallowed \r, then a \r\n pair
      Narrow("\n", "%a", "\n"),          // only the format's own line ends are rewritten
  });
}

// The size includes the terminator, and the return value is the number of characters stored, not
// the length the full text would have had.
TEST(FormatLimits, TruncationKeepsTheTerminator) {
  char buffer[8];
  EXPECT_EQ(FormatToNarrow(buffer, 5, 0, "Boot%04X", 1), 4u);
  EXPECT_STREQ(buffer, "Boot");
  EXPECT_EQ(FormatToNarrow(buffer, 3, 0, "%d", 12345), 2u);
  EXPECT_STREQ(buffer, "12");
  // The expanded line end can be cut in half: two places hold 'a' and the \r, and the \n is lost.
  EXPECT_EQ(FormatToNarrow(buffer, 3, 0, "a\nb"), 2u);
  EXPECT_STREQ(buffer, "a\r");
  EXPECT_EQ(FormatToNarrow(buffer, 1, 0, "abc"), 0u);
  EXPECT_STREQ(buffer, "");

  CHAR16 wide[8];
  EXPECT_EQ(FormatToWide(wide, 10, u"Boot%04X", 1), 4u);  // 10 bytes hold 5 characters
  EXPECT_EQ(std::u16string(wide), u"Boot");
  // An odd byte is ignored: 11 bytes still hold 5 characters, one of them the terminator.
  EXPECT_EQ(FormatToWide(wide, 11, u"Boot%04X", 1), 4u);
  EXPECT_EQ(FormatToWide(wide, 1, u"Boot"), 0u);  // no room for even a terminator
}

// A refused call returns 0, as does a one-character buffer, but the latter gets a terminator. Here
// the old text must survive, so a caller can't take 0 to mean that the buffer now holds an empty
// string.
TEST(FormatLimits, RefusedCallsWriteNothing) {
  char buffer[8] = "keep";
  EXPECT_EQ(FormatToNarrow(buffer, sizeof(buffer), 0, nullptr), 0u);
  EXPECT_EQ(FormatToNarrow(nullptr, 8, 0, "abc"), 0u);
  EXPECT_EQ(FormatToNarrow(buffer, 0, 0, "abc"), 0u);
  EXPECT_EQ(FormatToNarrow(buffer, kFormatMaxCharacters + 1, 0, "abc"), 0u);
  EXPECT_STREQ(buffer, "keep");

  // An overlong format is refused as a whole, not truncated, although its beginning would fit the
  // buffer.
  std::string longFormat(kFormatMaxCharacters + 1, 'x');
  EXPECT_EQ(FormatToNarrow(buffer, sizeof(buffer), 0, longFormat.c_str()), 0u);
  EXPECT_EQ(FormatToNarrow(nullptr, 0, kFormatCountOnly, longFormat.c_str()), 0u);
  EXPECT_STREQ(buffer, "keep");

  std::vector<char> big(kFormatMaxCharacters);
  EXPECT_EQ(FormatToNarrow(big.data(), big.size(), 0, "abc"), 3u);
}

// Each limit at its boundary, in writing and in count-only mode: the limit itself is accepted,
// one more is refused, and a buffer size above the limit is refused even when only counting.
TEST(FormatLimits, BoundariesOfBufferAndFormatLength) {
  // These strings must outlive the table, because its rows keep the pointers from c_str(). They
  // contain no '%', so the calls below can pass them without arguments.
  const std::string atLimit(kFormatMaxCharacters, 'x');
  const std::string overLimit(kFormatMaxCharacters + 1, 'x');
  std::vector<char> big(kFormatMaxCharacters);
  char small[8];
  struct Row {
    const char *name;
    char *buffer;
    UINTN size;
    UINTN options;
    const char *format;
    UINTN expected;
  };
  // With format and buffer both at the limit, one character gives way to the terminator, hence the
  // limit minus 1; counting needs no terminator and reaches the limit itself.
  const Row rows[] = {
      {"format at the limit, counted", nullptr, 0, kFormatCountOnly, atLimit.c_str(), kFormatMaxCharacters},
      {"format at the limit, written", small, sizeof(small), 0, atLimit.c_str(), sizeof(small) - 1},
      {"format at the limit, limit buffer", big.data(), big.size(), 0, atLimit.c_str(),
       kFormatMaxCharacters - 1},
      {"format over the limit, counted", nullptr, 0, kFormatCountOnly, overLimit.c_str(), 0},
      {"format over the limit, written", small, sizeof(small), 0, overLimit.c_str(), 0},
      {"buffer at the limit, counted", nullptr, kFormatMaxCharacters, kFormatCountOnly, "abc", 3},
      {"buffer over the limit, counted", nullptr, kFormatMaxCharacters + 1, kFormatCountOnly, "abc", 0},
  };
  for (const Row &r : rows)
    EXPECT_EQ(FormatToNarrow(r.buffer, r.size, r.options, r.format), r.expected) << r.name;
}

// "Boot0001" is 8 characters and the expanded line end 2, which makes 10. A GUID is 32 digits and
// 4 hyphens.
TEST(FormatLimits, CountOnlyGivesTheFullLength) {
  EXPECT_EQ(FormatToNarrow(nullptr, 0, kFormatCountOnly, "Boot%04X\n", 1), 10u);
  EXPECT_EQ(FormatToNarrow(nullptr, 0, kFormatCountOnly, "%g", &kGuid), 36u);
  // Widths are clamped to the buffer limit, so a huge width cannot run away.
  EXPECT_EQ(FormatToNarrow(nullptr, 0, kFormatCountOnly, "%*d", ~static_cast<UINTN>(0), 1),
            kFormatMaxCharacters);
  char buffer[16];
  EXPECT_EQ(FormatToNarrow(buffer, sizeof(buffer), 0, "%*d", ~static_cast<UINTN>(0), 1), 15u);
  // The padding alone fills the 15 places, so the digit is cut off.
  EXPECT_EQ(std::string(buffer), std::string(15, ' '));
}

}  // namespace
