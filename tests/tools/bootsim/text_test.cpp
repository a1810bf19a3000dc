// UTF-16 text of the firmware as reports show it.
#include <gtest/gtest.h>

#include "tools/common/utf8.h"

namespace bootsim {
namespace {

TEST(ReportText, UnpairedSurrogateIsShownAsReplacement) {
  EXPECT_EQ(tools::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(tools::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace bootsim
