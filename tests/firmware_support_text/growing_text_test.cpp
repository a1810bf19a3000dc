// The growing text: appends in pool memory, the capacity rule, and running out of memory.
#include "firmware_support/print/growing_text.h"

#include <gtest/gtest.h>

#include <string>

#include "test_pool.h"

namespace {

TEST(GrowingText, AppendsConcatenateAndGrowByTheRule) {
  TestPool pool;
  GrowingText text = {};
  ASSERT_NE(AppendFormat(&text, u"abc"), nullptr);
  EXPECT_EQ(text.Count, 3u);
  EXPECT_EQ(text.Capacity, (0u + 2 + 2 * 3) * 2);        // 16 bytes: room for the next 4 characters
  ASSERT_NE(AppendFormat(&text, u"%d", 1234), nullptr);  // (3 + 4) * 2 + 2 = 16 still fits
  EXPECT_EQ(text.Capacity, 16u);
  ASSERT_NE(AppendFormat(&text, u"/%a", "x"), nullptr);
  EXPECT_EQ(text.Capacity, 2 * 16u);  // doubled: more than (7 + 2 + 2 * 2) * 2 = 26
  ASSERT_NE(AppendFormat(&text, u"%a", "a piece longer than double"), nullptr);
  EXPECT_EQ(text.Capacity, (9u + 2 + 2 * 26) * 2);  // the piece's own rule: more than 2 * 32
  std::u16string expected = u"abc1234/xa piece longer than double";
  for (int i = 0; i < 200; ++i) {
    ASSERT_NE(AppendFormat(&text, u",%04X", i), nullptr);
    expected += u"," + [&] {
      char b[8];
      snprintf(b, sizeof(b), "%04X", i);
      return std::u16string(b, b + 4);
    }();
  }
  EXPECT_EQ(std::u16string(text.Str), expected);
  EXPECT_EQ(text.Count, expected.size());
  EXPECT_EQ(pool.LiveBlocks(), 1u);
  ReleaseGrowingText(&text);
  EXPECT_EQ(pool.LiveBlocks(), 0u);
}

// Many small pieces: the text is reallocated a logarithmic number of times, not once per
// piece (which made long device paths quadratic to print).
TEST(GrowingText, ManySmallAppendsReallocateLogarithmically) {
  TestPool pool;
  GrowingText text = {};
  const size_t before = pool.Allocations();
  for (int i = 0; i < 100000; ++i) ASSERT_NE(AppendFormat(&text, u"/Pci(0x%x,0x0)", i & 31), nullptr);
  EXPECT_LE(pool.Allocations() - before, 32u);
  EXPECT_EQ(pool.LiveBlocks(), 1u);
  ReleaseGrowingText(&text);
}

TEST(GrowingText, EmptyAppendStillGivesAString) {
  TestPool pool;
  GrowingText text = {};
  ASSERT_NE(AppendFormat(&text, u""), nullptr);
  EXPECT_EQ(text.Str[0], 0);
  ReleaseGrowingText(&text);
}

TEST(GrowingText, FailedReallocationFreesTheTextAndSticks) {
  TestPool pool;
  GrowingText text = {};
  ASSERT_NE(AppendFormat(&text, u"first"), nullptr);
  pool.FailAllocation(1);
  EXPECT_EQ(AppendFormat(&text, u"%a", "a piece too long for the room left"), nullptr);
  EXPECT_TRUE(text.OutOfMemory);
  EXPECT_EQ(text.Str, nullptr);
  EXPECT_EQ(pool.LiveBlocks(), 0u);
  // Later appends do nothing, even though allocations work again.
  EXPECT_EQ(AppendFormat(&text, u"x"), nullptr);
  EXPECT_EQ(text.Str, nullptr);
  EXPECT_EQ(pool.LiveBlocks(), 0u);
}

}  // namespace
