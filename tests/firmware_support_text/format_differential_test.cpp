// The format engine against the C library's snprintf on the conversions they share, with
// random flags, widths, precisions and values. Our hexadecimal is always upper-case, so our
// %x is compared with snprintf's %X, and our %X (which zero-pads) with snprintf's %0X.
// Differences by design are asserted in their own test below.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "firmware_support/print/format.h"

namespace {

struct Spec {
  std::string Flags;
  int Width;      // -1 none
  int Precision;  // -1 none
  bool Long;
  char Type;
};

std::string OursFormat(const Spec &s) {
  std::string f = "%" + s.Flags;
  if (s.Width >= 0) f += std::to_string(s.Width);
  if (s.Precision >= 0) f += "." + std::to_string(s.Precision);
  if (s.Long) f += "l";
  return f + s.Type;
}

std::string TheirsFormat(const Spec &s) {
  std::string flags = s.Flags;
  if (s.Type == 'X') flags += "0";
  std::string f = "%" + flags;
  if (s.Width >= 0) f += std::to_string(s.Width);
  if (s.Precision >= 0) f += "." + std::to_string(s.Precision);
  if (s.Long && s.Type != 'c' && s.Type != 's') f += "ll";
  const char type = s.Type == 'x' ? 'X' : s.Type == 'a' ? 's' : s.Type;
  return f + type;
}

template <typename T>
std::pair<std::string, std::string> Both(const Spec &s, T value, T theirsValue) {
  char ours[512], theirs[512];
  const std::string of = OursFormat(s), tf = TheirsFormat(s);
  const UINTN n = FormatToNarrow(ours, sizeof(ours), 0, of.c_str(), value);
  const int m = std::snprintf(theirs, sizeof(theirs), tf.c_str(), theirsValue);
  EXPECT_EQ(n, static_cast<UINTN>(m)) << of;
  return {ours, theirs};
}

TEST(FormatDifferential, RandomNumberConversionsMatchSnprintf) {
  std::mt19937_64 random(7);
  const char types[] = {'d', 'u', 'x', 'X'};
  for (int i = 0; i < 20000; ++i) {
    Spec s;
    s.Type = types[random() % 4];
    s.Long = random() % 2;
    // + and blank are compared on signed conversions only (see the designed differences).
    const std::string pool = s.Type == 'd' ? "-0+ " : "-0";
    for (char f : pool)
      if (random() % 4 == 0) s.Flags += f;
    s.Width = random() % 3 == 0 ? -1 : static_cast<int>(random() % 30);
    s.Precision = random() % 3 == 0 ? static_cast<int>(random() % 25) : -1;
    // Values spread over all magnitudes, with the interesting edges.
    UINT64 v = random() >> (random() % 64);
    if (random() % 10 == 0) v = 0;
    if (random() % 2) v = ~v + 1;
    std::pair<std::string, std::string> texts;
    if (s.Long) {
      texts = s.Type == 'd' ? Both<INT64>(s, static_cast<INT64>(v), static_cast<INT64>(v))
                            : Both<UINT64>(s, v, v);
    } else {
      texts = s.Type == 'd' ? Both<int>(s, static_cast<int>(v), static_cast<int>(v))
                            : Both<unsigned>(s, static_cast<unsigned>(v), static_cast<unsigned>(v));
    }
    ASSERT_EQ(texts.first, texts.second) << OursFormat(s) << " vs " << TheirsFormat(s) << " value " << v;
  }
}

TEST(FormatDifferential, RandomStringAndCharacterConversionsMatchSnprintf) {
  std::mt19937_64 random(11);
  const std::string words[] = {"", "a", "boot", "\\EFI\\BOOT\\BOOTX64.EFI", "Windows Boot Manager"};
  for (int i = 0; i < 5000; ++i) {
    Spec s;
    s.Type = random() % 4 == 0 ? 'c' : 'a';
    s.Long = false;
    if (random() % 3 == 0) s.Flags += "-";
    s.Width = random() % 2 ? -1 : static_cast<int>(random() % 30);
    const std::string &word = words[random() % 5];
    // Precision cuts alike; one beyond the text pads in our engine only (designed difference).
    s.Precision = s.Type == 'a' && random() % 2 ? static_cast<int>(random() % (word.size() + 1)) : -1;
    std::pair<std::string, std::string> texts;
    if (s.Type == 'c') {
      const int c = static_cast<int>('!' + random() % 90);
      texts = Both<int>(s, c, c);
    } else {
      texts = Both<const char *>(s, word.c_str(), word.c_str());
    }
    ASSERT_EQ(texts.first, texts.second) << OursFormat(s) << " vs " << TheirsFormat(s);
  }
}

// Where the engine departs from snprintf on purpose: each row gives our format and arguments,
// snprintf's text for the same format, and ours.
TEST(FormatDifferential, DesignedDifferencesFromSnprintf) {
  char ours[64], theirs[64];
  auto check = [&](const char *format, const char *theirsExpected, const char *oursExpected, auto... args) {
    FormatToNarrow(ours, sizeof(ours), 0, format, args...);
    std::snprintf(theirs, sizeof(theirs), format, args...);
    EXPECT_STREQ(theirs, theirsExpected) << format;
    EXPECT_STREQ(ours, oursExpected) << format;
  };
  check("%x", "ff", "FF", 255);                                     // hexadecimal is always upper-case
  check("%2X", " A", "0A", 10);                                     // %X zero-pads
  check("%+x", "ff", "+FF", 255);                                   // sign and blank apply to every number
  check("% u", "5", " 5", 5u);                                      //
  check("a\nb", "a\nb", "a\r\nb");                                  // line feeds become CR LF
  check("%p", "0x1234", "1234", reinterpret_cast<void *>(0x1234));  // %p is %lX
  // A precision beyond the text pads before it (our narrow string conversion is %a).
  FormatToNarrow(ours, sizeof(ours), 0, "%.5a", "ab");
  std::snprintf(theirs, sizeof(theirs), "%.5s", "ab");
  EXPECT_STREQ(theirs, "ab");
  EXPECT_STREQ(ours, "   ab");
  char commas[32];
  FormatToNarrow(commas, sizeof(commas), 0, "%,d", 1234567);  // snprintf has no comma flag
  EXPECT_STREQ(commas, "1,234,567");
}

}  // namespace
