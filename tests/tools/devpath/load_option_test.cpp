// DecodeLoadOption: well-formed options in both input forms, and each way an option can be
// malformed reported with what is wrong.
#include "tools/devpath/load_option.h"

#include <gtest/gtest.h>

#include "device_path_builder.h"
#include "tools/devpath/host_pool.h"

namespace {

// Two complete paths, each with its own end node, so that joined they form a list of two.
const Bytes kDisk = PathOf({Node(2, 1, {Le32(0x0A0341D0), Le32(0)}), Node(1, 1, {U8s({0, 0x1F})}),
                            Node(4, 4, {Utf16(u"\\EFI\\BOOT\\BOOTX64.EFI")})});
const Bytes kFv = PathOf({Node(4, 7, {GuidBytes("7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1")})});

// Builds a raw option. listLengthDelta changes only the stored length, never the bytes: 10 makes
// the list claim more than is there, -4 leaves its end node outside.
Bytes Option(uint32_t attributes, const std::u16string &description, const Bytes &list, const Bytes &optional,
             int listLengthDelta = 0) {
  Bytes b = Le32(attributes);
  for (uint8_t x : Le16(static_cast<uint16_t>(list.size() + listLengthDelta))) b.push_back(x);
  for (uint8_t x : Utf16(description)) b.push_back(x);
  b.insert(b.end(), list.begin(), list.end());
  b.insert(b.end(), optional.begin(), optional.end());
  return b;
}

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LoadOption : public ::testing::Test {
 protected:
  // Set up before each test that decodes a whole option; the OptionalDataText test below does
  // without it.
  void SetUp() override { InstallHostPool(); }
};

TEST_F(LoadOption, DecodesEveryPartInBothForms) {
  // 0x109 is ACTIVE (1), HIDDEN (8) and the application category (0x100). The accented letter
  // checks that the description stays UTF-16.
  const Bytes raw = Option(0x109, u"Shell \u00e9", Concat(kDisk, kFv), U8s({0xDE, 0xAD}));
  // The same option with and without the 4-byte variable attributes in front, each once with the
  // form detected and once with it stated. All four must decode alike.
  for (const auto &[data, input, efivarfs] :
       {std::tuple{raw, LoadOptionInput::Auto, false}, std::tuple{raw, LoadOptionInput::Raw, false},
        std::tuple{Concat(Le32(7), raw), LoadOptionInput::Auto, true},
        std::tuple{Concat(Le32(7), raw), LoadOptionInput::Efivarfs, true}}) {
    const DecodedLoadOption option = DecodeLoadOption(data, input);
    ASSERT_TRUE(option.Valid) << option.Problem;
    EXPECT_EQ(option.FromEfivarfs, efivarfs);
    if (efivarfs) EXPECT_EQ(option.VariableAttributes, 7u);
    EXPECT_EQ(option.Attributes, 0x109u);
    EXPECT_EQ(option.Description, u"Shell \u00e9");
    ASSERT_EQ(option.Paths.size(), 2u);
    EXPECT_EQ(option.Paths[0].Text, u"PciRoot(0x0)/Pci(0x1F,0x0)/\\EFI\\BOOT\\BOOTX64.EFI");
    EXPECT_EQ(option.Paths[1].Text, u"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)");
    EXPECT_EQ(option.OptionalData, U8s({0xDE, 0xAD}));
  }
  EXPECT_EQ(AttributeNames(0x109), (std::vector<std::string>{"ACTIVE", "HIDDEN", "APP"}));
  // A category of 0 is named too, so 0x2 gives BOOT beside FORCE_RECONNECT.
  EXPECT_EQ(AttributeNames(0x2), (std::vector<std::string>{"FORCE_RECONNECT", "BOOT"}));
}

TEST_F(LoadOption, MalformedOptionsSayWhatIsWrong) {
  // The list length is 4, but the three characters run to the end of the data without a
  // terminating 0.
  Bytes unterminated = Le32(1);
  for (uint8_t x : Le16(4)) unterminated.push_back(x);
  for (uint8_t x : Utf16(u"abc", false)) unterminated.push_back(x);
  Bytes badNode = kDisk;
  // Byte 2 is the low half of the node's length, 12 before this.
  badNode[2] = 2;  // first node shorter than its header
  // An option needs at least 6 bytes, 4 of attributes and 2 of list length; the first case has 3.
  // In the last case the second path is one whole 6-byte node with no end node after it, so the
  // problem must name path 1, counted from 0.
  const std::pair<Bytes, std::string> cases[] = {
      {U8s({1, 0, 0}), "need 6"},
      {unterminated, "description is not terminated"},
      {Option(1, u"x", {}, {}), "file path list is empty"},
      {Option(1, u"x", kDisk, {}, 10), "runs past the end"},
      {Option(1, u"x", badNode, {}), "less than its 4-byte header"},
      {Option(1, u"x", kDisk, {}, -4), "device path 0"},  // the list cuts the end node off
      {Option(1, u"x", Concat(kDisk, U8s({4, 4, 6, 0, 'a', 0})), {}), "device path 1"},
  };
  for (const auto &[data, problem] : cases) {
    const DecodedLoadOption option = DecodeLoadOption(data, LoadOptionInput::Raw);
    EXPECT_FALSE(option.Valid);
    EXPECT_NE(option.Problem.find(problem), std::string::npos) << option.Problem;
  }
  // Two bytes cannot hold the 4-byte variable attributes.
  EXPECT_FALSE(DecodeLoadOption(U8s({7, 0}), LoadOptionInput::Efivarfs).Valid);
}

// Optional data shown as text only when it is text: a loader's UCS-2 command line, ASCII, each
// with or without a terminating 0; anything else (a control character, an odd UCS-2 length,
// a 0 in the middle, bytes above ASCII) stays hexadecimal only.
TEST(OptionalDataText, TextIsRecognisedAndNothingElse) {
  // UCS-2 is preferred where both readings fit: 41 00 could also be ASCII "A" with its terminator.
  // "odd" with its 0 is four bytes, but its first UCS-2 unit would be 0x646F, so it falls to
  // ASCII. A lone 0 has no text.
  const struct {
    Bytes Data;
    const char *Encoding;
    std::string Text;
  } cases[] = {
      {Utf16(u"root=/dev/sda2 quiet", false), "UCS-2", "root=/dev/sda2 quiet"},
      {Utf16(u"root=/dev/sda2 quiet"), "UCS-2", "root=/dev/sda2 quiet"},
      {Ascii("ASCII text", false), "ASCII", "ASCII text"},
      {Ascii("ASCII text"), "ASCII", "ASCII text"},
      {Ascii("odd"), "ASCII", "odd"},  // 4 bytes, but not printable as UCS-2
      {U8s({0x41, 0x00}), "UCS-2", "A"},
      {U8s({0xDE, 0xAD}), nullptr, ""},
      {Concat(Utf16(u"a", false), U8s({0x0A, 0x00})), nullptr, ""},  // a newline
      {Concat(Utf16(u"ab"), Utf16(u"c", false)), nullptr, ""},       // a 0 inside
      {U8s({0x61, 0x62, 0xE9}), nullptr, ""},
      {U8s({0x00}), nullptr, ""},
      {{}, nullptr, ""},
  };
  for (const auto &c : cases) {
    const OptionalDataText text = OptionalDataAsText(c.Data);
    SCOPED_TRACE(c.Text);
    // EXPECT_STREQ compares contents and takes two null pointers as equal, which the cases without
    // an encoding rely on.
    EXPECT_STREQ(text.Encoding, c.Encoding);
    EXPECT_EQ(text.Text, c.Text);
  }
}

}  // namespace
