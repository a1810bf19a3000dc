// Steps 47 and 67 on a prepared machine: a BootNext naming a legacy category option is pointed
// at the UEFI option of that category that comes last in the list.
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/boot_records/boot_next_category.h"
#include "tests/boot_manager/platform/boot_records/boot_records_fixture.h"

namespace {

using namespace load_option_test;

// The body of a CD-ROM node after its four-byte header. It can stay zero because the tests depend
// on the node's type and subtype, not on its contents.
const UINT8 kCdPayload[20] = {};

Bytes CdPath(UINT16 port) {
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(port, 0xFFFF, 0)
      .Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, kCdPayload, sizeof kCdPayload)
      .Build();
}

// Ends in the same kind of nodes as UsbDiskFile, so only the SATA or USB node in front can tell
// the two categories apart.
Bytes SataDiskFile(UINT16 port) {
  const UINT8 signature[16] = {1};
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(port, 0xFFFF, 0)
      .HardDrive(1, 2048, 4096, signature)
      .FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")
      .Build();
}

Bytes UsbDiskFile(UINT8 port) {
  const UINT8 signature[16] = {2};
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x14, 0)
      .Usb(port, 0)
      .HardDrive(1, 2048, 4096, signature)
      .FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")
      .Build();
}

struct Option {
  UINT16 number;
  Bytes path;
};

struct RetargetCase {
  const char *name;
  std::vector<Option> options;
  // With nullopt no BootNext is written before the steps run.
  std::optional<UINT16> bootNext;
  std::optional<UINT16> expected;  // BootNext afterwards
};

// Makes a failing case print its name instead of a dump of the struct's bytes.
void PrintTo(const RetargetCase &c, std::ostream *os) {
  *os << c.name;
}

// Builds the variable name with four uppercase hex digits, highest first: 0x001A gives the shifts
// 12, 8, 4, 0 the digits 0, 0, 1, A and so "Boot001A".
std::u16string BootName(UINT16 number) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
  return name;
}

class RetargetTest : public BootRecordsTest, public testing::WithParamInterface<RetargetCase> {};

// Writes the options, BootOrder and BootNext as variables, runs the steps that lead to the option
// list, checks the firmware flag on each node that has a defined answer, and then lets step 67 act
// on BootNext. BootOrder follows the order of the case's options, which is what makes "last"
// meaningful.
TEST_P(RetargetTest, PointsBootNextAtTheLastOptionOfTheCategory) {
  const RetargetCase &c = GetParam();
  std::vector<UINT16> order;
  for (const Option &o : c.options) {
    // An empty path stands for a group: a category header with one member of device type 0xFFFF.
    const Bytes value =
        o.path.empty()
            ? LoadOption(LOAD_OPTION_ACTIVE, u"Hard Drive", BbsPath(0x80),
                         Concat({GroupPrefix(),
                                 MemberRecord(MemberOption(LOAD_OPTION_ACTIVE, u"disk", BbsPath(0xFFFF)))}))
            : LoadOption(LOAD_OPTION_ACTIVE, u"option", o.path);
    Put(BootName(o.number), value);
    order.push_back(o.number);
  }
  PutBootOrder(order);
  if (c.bootNext) Put(u"BootNext", U16(*c.bootNext));
  // Tells whether a number belongs to a group. The member of a group has type 0xFFFF, which is no
  // category, so without this exemption the loop below would demand a cleared flag on it.
  auto grouped = [&](UINT16 number) {
    for (const Option &o : c.options)
      if (o.number == number) return o.path.empty();
    return false;
  };
  RunStep(44);
  RunStep(46);
  RunStep(47);
  // Legacy category options are the firmware's own, BootNext or not.
  for (const BootOptionNode *node = gLoadOptions.BootOptions.Head; node != nullptr; node = node->Next) {
    UINT16 type = 0;
    const bool category =
        LeadingBbsDeviceType(node->FilePathList, node->FilePathListSize, &type) && IsBbsCategory(type);
    if (category)
      EXPECT_TRUE(node->IsFirmwareOption) << "Boot" << node->OptionNumber;
    else if (!grouped(node->OptionNumber))
      EXPECT_FALSE(node->IsFirmwareOption) << "Boot" << node->OptionNumber;
  }
  // The nodes are checked before this step and BootNext after it, so a wrong flag and a wrong
  // target show up as separate failures.
  RunStep(67);
  const std::optional<Bytes> bootNext = Get(u"BootNext");
  if (c.expected)
    EXPECT_EQ(bootNext, U16(*c.expected));
  else
    EXPECT_EQ(bootNext, std::nullopt);
}

// In the first row BootNext 1 names type 0x81; options 2 and 4 are CD paths, and 4 comes later in
// the list, so BootNext becomes 4. In the second row type 0x80 matches the SATA disk, option 2,
// and passes over option 3, because a hard drive behind a USB node is a category of its own. Where
// nothing matches, or BootNext already names a UEFI option, the value stays as it was.
const RetargetCase kCases[] = {
    {"CdDvdTakesTheLaterOfTwo",
     {{1, BbsPath(0x81)}, {2, CdPath(0)}, {3, SataDiskFile(1)}, {4, CdPath(2)}, {5, UsbDiskFile(1)}},
     1,
     4},
    {"UefiHardDiskIsNotTheUsbOne", {{1, BbsPath(0x80)}, {2, SataDiskFile(1)}, {3, UsbDiskFile(1)}}, 1, 2},
    {"UsbHardDisk", {{1, BbsPath(0x82)}, {2, UsbDiskFile(1)}, {3, SataDiskFile(1)}}, 1, 2},
    {"Network", {{1, BbsPath(0x83)}, {2, PxePath()}, {3, SataDiskFile(1)}}, 1, 2},
    {"NoOptionOfTheCategoryLeavesBootNext", {{1, BbsPath(0x83)}, {2, SataDiskFile(1)}}, 1, 1},
    {"ALegacyDeviceTypeOfNoCategory", {{1, BbsPath(0x02)}, {2, SataDiskFile(1)}}, 1, 1},
    {"BootNextNamesAUefiOption", {{1, BbsPath(0x80)}, {2, SataDiskFile(1)}}, 2, 2},
    {"NoBootNextNothingWritten", {{1, BbsPath(0x80)}, {2, SataDiskFile(1)}}, std::nullopt, std::nullopt},
    // The last option of BootNext's number decides the type: here a group member of type 0xFFFF
    // after its category header. That is no category, and the unclassified options (which
    // classify as 0xFFFF) must not be taken for it.
    {"ALaterMemberOfTypeFFFF", {{1, Bytes{}}, {2, UsbPath(1)}}, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(BootNext, RetargetTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RetargetCase> &info) { return info.param.name; });

// A USB node decides nothing alone but changes what a following hard-drive node means, while a
// CD-ROM node gives the CD category even behind USB. A MAC node ahead of a hard drive settles on
// network before the drive is reached.
TEST(BootCategory, ClassifiesByTheFirstDecidingNode) {
  const UINT8 signature[16] = {};
  // The last two rows are malformed on purpose. A node of length 0 would never advance the walk,
  // and one claiming 0x20 bytes runs past its 8-byte list; both must end without a category.
  const struct {
    const char *name;
    Bytes path;
    UINT16 category;
  } cases[] = {
      {"short-form hard disk", HardDiskFilePath(1, u"\\x.efi"), kBbsCategoryUefiHardDisk},
      {"hard disk behind USB", UsbDiskFile(1), kBbsCategoryUsbHardDisk},
      {"CD behind USB",
       sim::DevicePathBuilder().Usb(1, 0).Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, kCdPayload, 20).Build(),
       kBbsCategoryUefiCdDvd},
      {"network", PxePath(), kBbsCategoryNetwork},
      {"USB stick without partition", UsbPath(1), kNoBootCategory},
      {"MAC before hard disk",
       sim::DevicePathBuilder().Mac({1, 2, 3, 4, 5, 6}, 1).HardDrive(1, 0, 1, signature).Build(),
       kBbsCategoryNetwork},
      {"zero-length node", Bytes{0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}, kNoBootCategory},
      {"node past the list", Bytes{0x03, 0x05, 0x20, 0x00, 0x7F, 0xFF, 0x04, 0x00}, kNoBootCategory},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The size goes along with the pointer because the classifier cannot rely on finding an end
    // node within the bytes.
    EXPECT_EQ(ClassifyBootCategory(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c.path.data()),
                                   c.path.size()),
              c.category);
  }
}

}  // namespace
