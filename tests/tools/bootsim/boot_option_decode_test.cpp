// The report's reading of Boot#### and BootOrder: the boot manager's group records taken apart,
// and broken options or members named for what is wrong with them.
#include "tools/bootsim/boot_option_decode.h"

#include <gtest/gtest.h>

#include "firmware_support/uefi/system_table.h"
#include "tools/bootsim/report.h"

namespace bootsim {

using sim::AppendLe;
namespace {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lays the bytes out in the order the decoder reads them: attributes, path list length, UTF-16
// description with its terminator, paths, then data. The length counts only `paths`, so `paths`
// must bring its own end node.
Bytes LoadOption(uint32_t attributes, const std::u16string &description, const Bytes &paths,
                 const Bytes &data = {}) {
  Bytes out;
  AppendLe(out, attributes, 4);
  AppendLe(out, paths.size(), 2);
  for (char16_t c : description) AppendLe(out, c, 2);
  AppendLe(out, 0, 2);
  return Concat({out, paths, data});
}

// Wraps a whole load option as one group member: a 4-byte marker, a 4-byte Length, then the
// option. Length counts its own 8-byte header too, so a 20-byte option gives 28. A `length` of
// zero or more is written as given, to make a record whose Length is false.
Bytes Member(const Bytes &nested, int length = -1) {
  Bytes out = {0x00, 0x00, 0x4E, 0x4F};
  AppendLe(out, length < 0 ? 8 + nested.size() : static_cast<size_t>(length), 4);
  return Concat({out, nested});
}

// These markers count at the start of an option's optional data: the decoder reports them as
// "firmware option" and "firmware group".
const Bytes kFirmware = {0x00, 0x00, 0x42, 0x4F};
const Bytes kGroup = {0x00, 0x00, 0x47, 0x4F};
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
// BBS(HardDrive,"",0x0) and the end node.
const Bytes kBbsHdd = Concat({Bytes{0x05, 0x01, 0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, kEnd});

// The third member claims Length 3, less than its own 8-byte header, so the walk stops there. The
// option stays valid and keeps the two members already read.
TEST(BootOptionDecode, TakesAGroupApartIntoItsMembers) {
  const Bytes option =
      LoadOption(1, u"Hard Drive", kBbsHdd,
                 Concat({kGroup,
                         Member(LoadOption(1, u"SATA0", kBbsHdd, Concat({kFirmware, {0x31}}))),
                         Member(LoadOption(9, u"SATA1", kBbsHdd, kFirmware)),
                         Member(LoadOption(1, u"x", kBbsHdd), 3),
                         {0xA0}}));
  const DecodedBootOption d = DecodeBootOption(option);
  ASSERT_TRUE(d.valid) << d.problem;
  EXPECT_EQ(d.description, "Hard Drive");
  EXPECT_EQ(d.firmware, "firmware group");
  ASSERT_EQ(d.paths.size(), 1u);
  EXPECT_NE(d.paths[0].find("BBS("), std::string::npos) << d.paths[0];
  ASSERT_EQ(d.members.size(), 2u);
  EXPECT_EQ(d.members[0].description, "SATA0");
  // The marker is taken off first, so only the byte after it is left as data.
  EXPECT_EQ(d.members[0].optional_data, Bytes{0x31});
  // Attributes 9 is 1 (ACTIVE) plus 8 (HIDDEN).
  EXPECT_EQ(d.members[1].attribute_names, (std::vector<std::string>{"ACTIVE", "HIDDEN"}));
  EXPECT_EQ(d.members_end, "member 3: Length 3 does not fit");
  // What the walk did not take stays the group's data.
  EXPECT_EQ(d.optional_data.size(), Member(LoadOption(1, u"x", kBbsHdd), 3).size() + 1);
}

// Each case passes the checks of the ones before it. The last has a correct list length of 8, but
// its first node claims 0x40 bytes.
TEST(BootOptionDecode, NamesWhatIsWrongWithABrokenOption) {
  const struct {
    Bytes option;
    std::string problem;
  } cases[] = {
      {Bytes{1, 0, 0, 0, 4, 0}, "6 bytes, fewer than a load option's 8"},
      {Concat({Bytes{1, 0, 0, 0, 4, 0, 'a', 0}, kEnd}), "the description has no terminator"},
      {Concat({Bytes{1, 0, 0, 0, 9, 0, 'd', 0, 0, 0}, kEnd}),
       "FilePathListLength 9 does not fit the 4 bytes after the description"},
      {LoadOption(1, u"d", Bytes{0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00}),
       "device path 1 does not walk inside the list"},
  };
  for (const auto &c : cases) {
    const DecodedBootOption d = DecodeBootOption(c.option);
    EXPECT_FALSE(d.valid);
    EXPECT_EQ(d.problem, c.problem);
  }
}

// Boot000a shows that lower-case hex digits are accepted. The Boot0001 under another GUID must be
// passed over, and BootNext shares the prefix but is no option.
TEST(BootOptionDecode, CollectsBootOrderAndOptionsOfEitherCase) {
  const EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
  const EFI_GUID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  std::vector<VariableRecord> vars = {
      {"BootOrder", global, {7, Bytes{0x0A, 0x00, 0x01, 0x00}}},
      {"Boot000a", global, {7, LoadOption(1, u"lower", kEnd, kFirmware)}},
      {"Boot0001", other, {7, LoadOption(1, u"not global", kEnd)}},
      {"BootNext", global, {7, Bytes{1, 0}}},
      {"Boot0001", global, {7, LoadOption(1, u"one", kEnd)}},
  };
  const BootOptionSet set = BootOptionsOf(vars);
  // Entries are little-endian 16-bit numbers: 0A 00 01 00 reads as 0x000A, then 1.
  EXPECT_EQ(set.boot_order, (std::vector<uint16_t>{0x000A, 1}));
  ASSERT_EQ(set.options.size(), 2u);
  EXPECT_EQ(set.options[0].name, "Boot000a");
  EXPECT_EQ(set.options[0].option.firmware, "firmware option");
  EXPECT_EQ(set.options[1].option.description, "one");
}

}  // namespace
}  // namespace bootsim
