#include "firmware_support/strings.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

template <typename Char>
UINTN Length(const Char *String);
template <>
UINTN Length(const CHAR16 *String) {
  return WideStrLength(String);
}
template <>
UINTN Length(const CHAR8 *String) {
  return NarrowStrLength(String);
}

template <typename Char>
class StringLengthTest : public ::testing::Test {
 protected:
  // Characters heap-allocated to exactly Count, filled with 'a', terminated only when asked:
  // a read past the end is an ASan report.
  static std::unique_ptr<Char[]> Text(size_t Count, bool Terminated) {
    std::unique_ptr<Char[]> text(new Char[Count + (Terminated ? 1 : 0)]);
    for (size_t i = 0; i < Count; ++i) text[i] = static_cast<Char>('a');
    if (Terminated) text[Count] = 0;
    return text;
  }
};

using CharTypes = ::testing::Types<CHAR16, CHAR8>;
TYPED_TEST_SUITE(StringLengthTest, CharTypes);

TYPED_TEST(StringLengthTest, CountsUpToTheTerminator) {
  EXPECT_EQ(Length<TypeParam>(nullptr), 0u);
  for (size_t count : {size_t{0}, size_t{1}, size_t{37}}) {
    EXPECT_EQ(Length(this->Text(count, true).get()), count);
  }
}

TYPED_TEST(StringLengthTest, StopsAtTheCap) {
  EXPECT_EQ(Length(this->Text(kStringLengthCap - 1, true).get()), kStringLengthCap - 1);
  EXPECT_EQ(Length(this->Text(kStringLengthCap, true).get()), kStringLengthCap + 1);
  EXPECT_EQ(Length(this->Text(kStringLengthCap, false).get()), kStringLengthCap + 1)
      << "must not read beyond the cap";
}

}  // namespace
