#include "firmware_support/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

struct CopyCase {
  const char *Name;
  size_t SourceOffset;
  size_t DestinationOffset;
  size_t Length;
};

void PrintTo(const CopyCase &c, std::ostream *os) {
  *os << c.Name;
}

// Offsets into one 64-byte buffer, so overlapping cases share memory the way callers do.
const CopyCase kCopyCases[] = {
    {"DisjointWordsAndTail", 0, 32, 19},
    {"DisjointUnaligned", 3, 41, 17},
    {"DestinationOneAfterSourceSixteenBytes", 8, 9, 16},
    {"DestinationAtSourcesLastByte", 8, 23, 16},
    {"DestinationJustPastSource", 8, 24, 16},
    {"DestinationOneBeforeSource", 9, 8, 16},
    {"DestinationWordBeforeSourceOverlapping", 16, 8, 24},
    {"LongBackwardOverlapUnaligned", 1, 6, 50},
    {"SameBuffer", 5, 5, 20},
    {"ShorterThanAWord", 2, 4, 7},
    {"ZeroLength", 0, 1, 0},
};

class CopyMemTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyMemTest, MatchesAnOverlapSafeMove) {
  const CopyCase &c = GetParam();
  std::vector<UINT8> buffer(64);
  std::iota(buffer.begin(), buffer.end(), UINT8{0x40});
  std::vector<UINT8> expected = buffer;
  std::memmove(expected.data() + c.DestinationOffset, expected.data() + c.SourceOffset, c.Length);

  void *result = CopyMem(buffer.data() + c.DestinationOffset, buffer.data() + c.SourceOffset, c.Length);

  EXPECT_EQ(result, buffer.data() + c.DestinationOffset);
  EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyMemTest, ::testing::ValuesIn(kCopyCases),
                         [](const auto &info) { return std::string(info.param.Name); });

struct CompareCase {
  const char *Name;
  std::vector<UINT8> A;
  std::vector<UINT8> B;
  INTN Expected;
};

void PrintTo(const CompareCase &c, std::ostream *os) {
  *os << c.Name;
}

class CompareBytesTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareBytesTest, GivesTheFirstUnsignedDifference) {
  const CompareCase &c = GetParam();
  ASSERT_EQ(c.A.size(), c.B.size());
  EXPECT_EQ(CompareBytes(c.A.data(), c.B.data(), c.A.size()), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareBytesTest,
    ::testing::Values(CompareCase{"Equal", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
                      CompareCase{"FirstByteLower", {1, 9}, {3, 0}, -2},
                      CompareCase{
                          "LastByteHigher", {1, 2, 3, 4, 5, 6, 7, 8, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
                      CompareCase{"HighBitIsUnsigned", {0x80}, {0x7F}, 1},
                      CompareCase{"FullRange", {0x00}, {0xFF}, -255},
                      CompareCase{"OnlyFirstDifferenceCounts", {5, 0x00}, {4, 0xFF}, 1}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(FillTest, SetMemAndZeroBytesStayInsideTheirRange) {
  std::vector<UINT8> buffer(40, 0x11);
  SetMem(buffer.data() + 3, 33, 0xA5);
  ZeroBytes(buffer.data() + 10, 9);

  for (size_t i = 0; i < buffer.size(); ++i) {
    UINT8 expected = 0x11;
    if (i >= 3 && i < 36) expected = 0xA5;
    if (i >= 10 && i < 19) expected = 0x00;
    EXPECT_EQ(buffer[i], expected) << "byte " << i;
  }
}

}  // namespace
