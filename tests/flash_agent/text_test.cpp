/*
 * Pins down two bounded text helpers: a search for a wide-character signature in raw bytes, which
 * gives the first position or kNotFound, and a comparison with text that may fill its field
 * without a NUL.
 */
#include <gtest/gtest.h>

#include <string>

#include "flash_agent/agent_text.h"

TEST(FindSignature, Positions) {
  struct Case {
    std::string window;
    UINT32 length;
    UINT32 expected;
  } cases[] = {
      {"$BOOTEFI$", 9, 0},
      {"xx$BOOTEFI$", 11, 2},
      {"xx$BOOTEFI$", 10, kNotFound},  // cut by the length
      {"$BOOTEF", 7, kNotFound},
      {"", 0, kNotFound},
      {"a$BOOTEFI$b$BOOTEFI$", 20, 1},
      {"$BOOTEFIX", 9, kNotFound},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FindSignature(reinterpret_cast<const UINT8 *>(c.window.data()), c.length, u"$BOOTEFI$"),
              c.expected)
        << c.window << " / " << c.length;
  }
}

TEST(FindSignature, MatchesTheLowByteOfEachWideCharacter) {
  const UINT8 bytes[] = {'A', 'B'};
  // 0x0141 and 0x0142 have the low bytes 0x41 and 0x42, which are 'A' and 'B'; the high bytes are
  // ignored.
  EXPECT_EQ(FindSignature(bytes, 2, u"\u0141\u0142"), 0u);
}

TEST(TextEquals, ExactTextFollowedByNul) {
  struct Case {
    const char *a;
    const char *b;
    bool equal;
  } cases[] = {
      {"K7Q2RN", "K7Q2RN", true}, {"K7Q2RNX", "K7Q2RN", false},
      {"K7Q2R", "K7Q2RN", false}, {"", "", true},
      {"X", "", false},           {"", "X", false},
  };
  for (const Case &c : cases) EXPECT_EQ(TextEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  // A member of fixed width compares at most that many characters of `b`.
  char tag[10] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  // All ten characters of the tag are used, so without the width the comparison would run past the
  // array.
  EXPECT_TRUE(TextEquals("ABCDEFGHIJ", tag, sizeof(tag)));
}
