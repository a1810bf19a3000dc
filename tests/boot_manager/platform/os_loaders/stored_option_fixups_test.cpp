// Step 45 on the stored variables: which firmware options an OS option makes redundant, which
// vanish with their partition, the distribution's preferred loader, the resume rule, and a
// BootOrder that loses nothing but what was deleted.
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/platform/os_loaders/loader_tables.h"
#include "firmware_support/uefi/hob.h"
#include "tests/boot_manager/platform/os_loaders/os_loader_fixture.h"

namespace {

using namespace load_option_test;
using Order = std::optional<std::vector<UINT16>>;

const Bytes kFwUpdateData = Text(u"\\fwupdx64.efi");

// An option as the firmware writes its own: the firmware prefix, then its data.
Bytes FirmwareOption(const std::u16string &description, const Bytes &path, const Bytes &data = {},
                     UINT32 attributes = 1) {
  return LoadOption(attributes, description, path, Concat({FirmwarePrefix(), data}));
}

class FixUpStoredOptionsTest : public OsLoaderStepTest {};

// --- duplicates of an OS option ----------------------------------------------------------------

struct DuplicateCase {
  // Boot0001 is the OS option and Boot0002 the firmware's; `deleted` tells whether Boot0002 is
  // expected to go.
  const char *name;
  std::u16string osFile, firmwareFile;
  bool osUpdate;
  UINT32 osAttributes, firmwareAttributes;
  bool osFullPath;
  bool deleted;
  int firmwareHdByte = -1;  // a byte of the firmware option's hard-drive node changed
};

void PrintTo(const DuplicateCase &c, std::ostream *os) {
  *os << c.name;
}

class DuplicateOfOsOption : public FixUpStoredOptionsTest,
                            public testing::WithParamInterface<DuplicateCase> {};

// The two options share a description in all cases, so the outcome depends on path, attributes and
// optional data. File names match regardless of case but over their whole length: neither
// "shimx64.efi.bak" nor "shimx64.ef" is a duplicate of "shimx64.efi". A hidden option on either
// side prevents the deletion, while an inactive firmware option is still deleted.
TEST_P(DuplicateOfOsOption, FirmwareOptionGoesOnlyWhenItBootsTheSameLoader) {
  const DuplicateCase &c = GetParam();
  const auto &esp = AttachEsp({"EFI/ubuntu/shimx64.efi"});
  const Bytes osPath = c.osFullPath ? FullPath(esp, c.osFile) : ShortForm(esp, c.osFile);
  PutBoot(1, LoadOption(c.osAttributes, u"ubuntu", osPath, c.osUpdate ? kFwUpdateData : Bytes{}));
  Bytes firmwarePath = ShortForm(esp, c.firmwareFile);
  // Flipping one bit is sure to change the byte, whatever it held. In the hard-drive node, byte 20
  // lies within the partition size (bytes 16 to 23) and byte 40 is the partition table type, where
  // GPT's 2 becomes 3. The default of -1 leaves the node as it is.
  if (c.firmwareHdByte >= 0) firmwarePath[c.firmwareHdByte] ^= 0x01;
  const Bytes firmware = LoadOption(c.firmwareAttributes, u"ubuntu", firmwarePath, FirmwarePrefix());
  PutBoot(2, firmware);
  // The firmware's option stands first, so it has to be recognised as a duplicate of an option
  // that comes later in the order.
  PutBootOrder({2, 1});
  RunStep(45);
  if (c.deleted) {
    EXPECT_EQ(GetBoot(2), std::nullopt);
    EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1}));
  } else {
    // Compares the whole variable, so an option that stays must also be left unmodified.
    EXPECT_EQ(GetBoot(2), firmware);
    EXPECT_EQ(BootOrder(), (std::vector<UINT16>{2, 1}));
  }
  EXPECT_TRUE(GetBoot(1).has_value()) << "the OS option is never deleted";
}

// fwupd's option carries "\fwupdx64.efi" as its whole optional data: a plain firmware option of
// the same file is no duplicate of it.
const std::u16string kShim = u"\\EFI\\ubuntu\\shimx64.efi";

// name, OS file, firmware file, OS update option, OS attributes, firmware attributes, OS path
// in full, firmware option deleted, byte of the firmware option's hard-drive node changed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateOfOsOption,
    testing::Values(
        DuplicateCase{"SameFile", kShim, kShim, false, 1, 1, false, true},
        DuplicateCase{"OsFileUpperCase", u"\\EFI\\UBUNTU\\SHIMX64.EFI", kShim, false, 1, 1, false, true},
        DuplicateCase{"OsFullPath", kShim, kShim, false, 1, 1, true, true},
        DuplicateCase{"InactiveFirmwareOption", kShim, kShim, false, 1, 0, false, true},
        DuplicateCase{"OtherFile", kShim, u"\\EFI\\ubuntu\\grubx64.efi", false, 1, 1, false, false},
        DuplicateCase{"LongerFileName", kShim, u"\\EFI\\ubuntu\\shimx64.efi.bak", false, 1, 1, false, false},
        DuplicateCase{"ShorterFileName", kShim, u"\\EFI\\ubuntu\\shimx64.ef", false, 1, 1, false, false},
        DuplicateCase{"OsUpdateOption", kShim, kShim, true, 1, 1, false, false},
        DuplicateCase{"OsOptionHidden", kShim, kShim, false, 9, 1, false, false},
        DuplicateCase{"FirmwareOptionHidden", kShim, kShim, false, 1, 9, false, false},
        // The same partition number and signature, but the partition's size or the
        // partition table's type differs: another partition.
        DuplicateCase{"FirmwareHdOtherSize", kShim, kShim, false, 1, 1, false, false, 20},
        DuplicateCase{"FirmwareHdOtherMbrType", kShim, kShim, false, 1, 1, false, false, 40}),
    [](const testing::TestParamInfo<DuplicateCase> &info) { return std::string(info.param.name); });

// Both options have the same description and the same file name. Only the partition differs,
// through the GUID signature that the two seeds put in the hard-drive nodes.
TEST_F(FixUpStoredOptionsTest, DuplicateOnAnotherPartitionStays) {
  const auto &one = AttachEsp({"EFI/ubuntu/shimx64.efi"}, 1);
  const auto &two = AttachEsp({"EFI/ubuntu/shimx64.efi"}, 2);
  PutBoot(1, LoadOption(1, u"ubuntu", ShortForm(one, u"\\EFI\\ubuntu\\shimx64.efi")));
  const Bytes firmware = FirmwareOption(u"ubuntu", ShortForm(two, u"\\EFI\\ubuntu\\shimx64.efi"));
  PutBoot(2, firmware);
  PutBootOrder({1, 2});
  RunStep(45);
  EXPECT_EQ(GetBoot(2), firmware);
}

// --- vanished partitions -----------------------------------------------------------------------

struct VanishedCase {
  // The type in `mbrType` is 2 for a GPT partition and 1 for an MBR one, as VanishedPartitionPath
  // takes it.
  const char *name;
  UINT8 mbrType;
  bool firmware;
  bool deleted;
};

void PrintTo(const VanishedCase &c, std::ostream *os) {
  *os << c.name;
}

class VanishedPartition : public FixUpStoredOptionsTest, public testing::WithParamInterface<VanishedCase> {};

TEST_P(VanishedPartition, OnlyTheFirmwareOptionOfAGptPartitionGoes) {
  const VanishedCase &c = GetParam();
  // A disk that is present and holds the same file under another partition GUID. The file's
  // existence there must not save an option that points to the vanished partition.
  AttachEsp({"EFI/debian/shimx64.efi"});
  const Bytes path = VanishedPartitionPath(u"\\EFI\\debian\\shimx64.efi", c.mbrType);
  const Bytes option = c.firmware ? FirmwareOption(u"debian", path) : LoadOption(1, u"debian", path);
  PutBoot(7, option);
  // An unrelated option that has to survive, so that BootOrder keeps one entry when Boot0007 goes:
  // {8, 7} becomes {8}.
  PutBoot(8, LoadOption(1, u"Windows Boot Manager", UsbPath(1)));
  PutBootOrder({8, 7});
  RunStep(45);
  EXPECT_EQ(GetBoot(7).has_value(), !c.deleted);
  EXPECT_EQ(BootOrder(), c.deleted ? Order({8}) : Order({8, 7}));
}

// Deletion takes both conditions, the firmware's own option and a GPT partition. The second case
// drops the GPT condition and the third the firmware one, and in both the option stays.
INSTANTIATE_TEST_SUITE_P(Cases, VanishedPartition,
                         testing::Values(VanishedCase{"FirmwareGpt", 2, true, true},
                                         VanishedCase{"FirmwareMbr", 1, true, false},
                                         VanishedCase{"OsGpt", 2, false, false}),
                         [](const testing::TestParamInfo<VanishedCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(FixUpStoredOptionsTest, PresentPartitionKeepsItsFirmwareOption) {
  const auto &esp = AttachEsp({"EFI/debian/shimx64.efi"});
  const Bytes option = FirmwareOption(u"debian", ShortForm(esp, u"\\EFI\\debian\\shimx64.efi"));
  PutBoot(7, option);
  PutBootOrder({7});
  // Empties the log of variable writes, which holds those of the set-up above, so that the check
  // at the end sees just what step 45 wrote.
  TakeWrites();
  RunStep(45);
  EXPECT_EQ(GetBoot(7), option);
  EXPECT_TRUE(TakeWrites().empty()) << "nothing to change, nothing written";
}

// --- BootOrder -----------------------------------------------------------------------------------

TEST_F(FixUpStoredOptionsTest, BootOrderLosesOnlyTheDeletedNumbers) {
  const auto &esp = AttachEsp({"EFI/debian/shimx64.efi"});
  const Bytes os = LoadOption(1, u"debian", ShortForm(esp, u"\\EFI\\debian\\shimx64.efi"));
  PutBoot(1, os);
  // Two firmware duplicates, one of them stored under a name with lower-case digits.
  PutBoot(2, FirmwareOption(u"debian", ShortForm(esp, u"\\EFI\\debian\\shimx64.efi")));
  // Put is used because PutBoot would store "Boot000B". Variable names are case-sensitive, so the
  // deletion has to use the name as it is stored, while BootOrder refers to the option by the
  // number 0x000B.
  Put(u"Boot000b", FirmwareOption(u"debian", ShortForm(esp, u"\\EFI\\DEBIAN\\SHIMX64.EFI")));
  PutBoot(3, LoadOption(1, u"UEFI: PXE", PxePath()));
  // Boot0005 does not exist; Boot0006 exists but cannot be read at this boot.
  PutBoot(6, LoadOption(1, u"USB", UsbPath(3)));
  // A read error is no proof that the option is gone or malformed, so its number has to stay in
  // BootOrder.
  FailReads(u"Boot0006", EFI_DEVICE_ERROR);
  PutBootOrder({5, 2, 1, 6, 0x000B, 3, 1});
  TakeWrites();
  RunStep(45);
  // Removing 2 and 0x000B from {5, 2, 1, 6, 0x000B, 3, 1} leaves {5, 1, 6, 3, 1}. The number
  // without a variable, the unreadable one and the repeated 1 all stay, in their old order.
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{5, 1, 6, 3, 1}));
  EXPECT_EQ(GetBoot(2), std::nullopt);
  EXPECT_EQ(Get(u"Boot000b"), std::nullopt);
  EXPECT_EQ(GetBoot(1), os);
  // The deletions come before BootOrder, which is written once for both of them and not once per
  // deletion.
  EXPECT_EQ(TakeWrites(),
            (std::vector<std::string>{"deleted Boot0002", "deleted Boot000b", "changed BootOrder"}));
}

TEST_F(FixUpStoredOptionsTest, MalformedOptionIsDeletedAndTheRestRead) {
  const auto &esp = AttachEsp({"EFI/debian/shimx64.efi"});
  Bytes broken = LoadOption(1, u"debian", ShortForm(esp, u"\\EFI\\debian\\shimx64.efi"));
  // The option has no optional data, so its last byte belongs to the path's end node. Without it
  // the variable is shorter than the path length it states.
  broken.resize(broken.size() - 1);
  PutBoot(4, broken);
  PutBoot(1, LoadOption(1, u"debian", ShortForm(esp, u"\\EFI\\debian\\shimx64.efi")));
  PutBoot(2, FirmwareOption(u"debian", ShortForm(esp, u"\\EFI\\debian\\shimx64.efi")));
  PutBootOrder({4, 1, 2});
  RunStep(45);
  EXPECT_EQ(GetBoot(4), std::nullopt);
  // Boot0002 goes as a duplicate of Boot0001, which shows that both were still read after the
  // malformed option that precedes them in the order.
  EXPECT_EQ(GetBoot(2), std::nullopt);
}

// --- the distribution's preferred loader ---------------------------------------------------------

std::string Utf8Path(const CHAR16 *path) {
  // Turns a path from the loader table into the form AttachEsp takes: \EFI\debian\shimx64.efi
  // becomes EFI/debian/shimx64.efi. Starting at path + 1 drops the leading backslash, and the
  // narrowing to char assumes ASCII.
  std::string out;
  for (const CHAR16 *c = path + 1; *c != 0; ++c) out += *c == u'\\' ? '/' : static_cast<char>(*c);
  return out;
}

// The parameter is an index into ShimGrubTable, so a row added to the table is tested without any
// change here.
class ShimGrubRowTest : public FixUpStoredOptionsTest, public testing::WithParamInterface<UINTN> {
 protected:
  const ShimGrubRow &Row() const { return ShimGrubTable[GetParam()]; }
};

TEST_P(ShimGrubRowTest, AlternativeFirstIsRewrittenToThePreferredLoader) {
  const auto &esp = AttachEsp({Utf8Path(Row().Preferred.Path), Utf8Path(Row().Alternative.Path)});
  // Optional data that belongs to the installer or the user and has to come through the rewriting
  // byte for byte.
  const Bytes data = {'k', 0, 'e', 0, 'p', 0, 't', 0};
  // A second path after the loader's (as some installers add) is carried over.
  const Bytes secondPath = UsbPath(4);
  PutBoot(3, LoadOption(0x41, u"my debianEsp", Concat({ShortForm(esp, Row().Alternative.Path), secondPath}),
                        data));
  // Not mere filler: with a single option in BootOrder the preferred-loader rule does nothing, as
  // ShimPreferenceNeedsASecondOption shows.
  PutBoot(1, LoadOption(1, u"other", UsbPath(2)));
  PutBootOrder({3, 1});
  RunStep(45);
  // The description and the file node of the first path change. The attributes 0x41, the second
  // path and the optional data are the ones stored above, and the option keeps its number and its
  // place in BootOrder.
  EXPECT_EQ(GetBoot(3), LoadOption(0x41, std::u16string(Row().Preferred.Description),
                                   Concat({ShortForm(esp, Row().Preferred.Path), secondPath}), data));
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{3, 1}));
}

// The rewritten option is what the duplicate search then compares: the firmware's option for the
// preferred loader goes as its duplicate.
TEST_P(ShimGrubRowTest, RewrittenOptionMakesTheFirmwareOptionOfItsNewLoaderRedundant) {
  const auto &esp = AttachEsp({Utf8Path(Row().Preferred.Path), Utf8Path(Row().Alternative.Path)});
  PutBoot(3, LoadOption(1, u"my linux", ShortForm(esp, Row().Alternative.Path)));
  PutBoot(6, FirmwareOption(Row().Preferred.Description, ShortForm(esp, Row().Preferred.Path)));
  PutBootOrder({3, 6});
  RunStep(45);
  EXPECT_EQ(GetBoot(3),
            LoadOption(1, std::u16string(Row().Preferred.Description), ShortForm(esp, Row().Preferred.Path)));
  EXPECT_EQ(GetBoot(6), std::nullopt);
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{3}));
}

TEST_P(ShimGrubRowTest, AlternativeStaysWhenThePreferredLoaderIsMissing) {
  // The preferred file is left off the volume. Rewriting the option would then point it at a
  // loader that does not exist, so even the description has to stay.
  const auto &esp = AttachEsp({Utf8Path(Row().Alternative.Path)});
  const Bytes option = LoadOption(1, u"my debianEsp", ShortForm(esp, Row().Alternative.Path));
  PutBoot(3, option);
  PutBoot(1, LoadOption(1, u"other", UsbPath(2)));
  PutBootOrder({3, 1});
  RunStep(45);
  EXPECT_EQ(GetBoot(3), option);
}

TEST_P(ShimGrubRowTest, PreferredFirstDeletesTheAlternativeOfTheSamePartition) {
  const auto &esp = AttachEsp({Utf8Path(Row().Preferred.Path), Utf8Path(Row().Alternative.Path)});
  // The second volume has another seed, so its grub has the same file name but another hard-drive
  // node.
  const auto &other = AttachEsp({Utf8Path(Row().Alternative.Path)}, 2);
  PutBoot(1, LoadOption(1, Row().Preferred.Description, ShortForm(esp, Row().Preferred.Path)));
  PutBoot(2, LoadOption(1, u"elsewhere", ShortForm(other, Row().Alternative.Path)));
  PutBoot(3, LoadOption(1, Row().Alternative.Description, ShortForm(esp, Row().Alternative.Path)));
  PutBoot(4, LoadOption(1, u"again", ShortForm(esp, Row().Alternative.Path)));
  // A path shorter than a hard-drive node, the last thing in its variable.
  PutBoot(5, LoadOption(1, u"usb", UsbPath(2)));
  // The search for the alternative has to get past Boot0005, which is no loader on a partition,
  // and Boot0002, which is on another partition, before it finds Boot0003. It stops there, so
  // Boot0004 stays although it names the same file.
  PutBootOrder({1, 5, 2, 3, 4});
  RunStep(45);
  EXPECT_TRUE(GetBoot(2).has_value()) << "another partition's grub stays";
  EXPECT_EQ(GetBoot(3), std::nullopt);
  EXPECT_TRUE(GetBoot(4).has_value()) << "only the first alternative goes";
  EXPECT_TRUE(GetBoot(5).has_value());
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1, 5, 2, 4}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ShimGrubRowTest, testing::Range<UINTN>(0, kShimGrubRowCount),
                         [](const testing::TestParamInfo<UINTN> &info) {
                           std::string name;
                           // Skips the five characters of "\EFI\" and reads up to the next
                           // backslash, so \EFI\debian\shimx64.efi gives "debian". Each row needs
                           // a directory of its own below \EFI\, made of characters GoogleTest
                           // accepts, because test names must be unique.
                           for (const CHAR16 *c = ShimGrubTable[info.param].Preferred.Path + 5; *c != u'\\';
                                ++c)
                             name += static_cast<char>(*c);
                           return name;
                         });

TEST_F(FixUpStoredOptionsTest, ShimPreferenceLeavesWhatItDoesNotRecognise) {
  // Both loaders are present, so a missing preferred file cannot be the reason why an option stays
  // as it was.
  const auto &esp = AttachEsp({"EFI/debian/shimx64.efi", "EFI/debian/grubx64.efi"});
  const Bytes firsts[] = {
      // A file path without any hard-drive node names no partition to look on.
      LoadOption(1, u"debian", sim::DevicePathBuilder().FilePath(u"\\EFI\\debian\\grubx64.efi").Build()),
      // The firmware's own option.
      FirmwareOption(u"debian", ShortForm(esp, u"\\EFI\\debian\\grubx64.efi")),
      // A name that is only the start of the alternative's.
      LoadOption(1, u"debian", ShortForm(esp, u"\\EFI\\debian\\grub")),
  };
  for (const Bytes &first : firsts) {
    PutBoot(1, first);
    // With this second option the rule does apply, so what keeps Boot0001 unchanged is its own
    // content. Both variables and BootOrder are stored anew in each round.
    PutBoot(2, LoadOption(1, u"other", UsbPath(2)));
    PutBootOrder({1, 2});
    RunStep(45);
    EXPECT_EQ(GetBoot(1), first);
  }
}

// The same set-up as one that gets rewritten, with grub first and the shim on the same volume,
// except that BootOrder has a single entry.
TEST_F(FixUpStoredOptionsTest, ShimPreferenceNeedsASecondOption) {
  const auto &esp = AttachEsp({"EFI/debian/shimx64.efi", "EFI/debian/grubx64.efi"});
  const Bytes grub = LoadOption(1, u"debian", ShortForm(esp, u"\\EFI\\debian\\grubx64.efi"));
  PutBoot(1, grub);
  PutBootOrder({1});
  RunStep(45);
  EXPECT_EQ(GetBoot(1), grub);
}

// --- resume from hibernation ------------------------------------------------------------------

struct ResumeCase {
  // The stored BootOrder stays the same in all cases, so the move of Windows is observed
  // indirectly. The preferred-loader rule looks at the first option: if debian's grub is still
  // first it is rewritten to the shim, and if Windows was moved ahead the grub option keeps its
  // bytes.
  const char *name;
  UINT32 bootMode;
  bool windowsPresent;
  bool grubRewritten;  // debian's grub first: rewritten unless Windows moved ahead of it
};

void PrintTo(const ResumeCase &c, std::ostream *os) {
  *os << c.name;
}

class ResumeFromHibernation : public FixUpStoredOptionsTest,
                              public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeFromHibernation, WindowsGoesAheadOfTheOthersWithoutTouchingBootOrder) {
  const ResumeCase &c = GetParam();
  const auto &debianEsp = AttachEsp({"EFI/debian/shimx64.efi", "EFI/debian/grubx64.efi"}, 1);
  // The Windows disk is attached only in the branch that needs it. Otherwise the path names a GPT
  // partition that no disk has; the option still stays in BootOrder, because it is an OS option
  // and not the firmware's.
  const Bytes windowsPath = c.windowsPresent
                                ? ShortForm(AttachEsp({"EFI/Microsoft/Boot/bootmgfw.efi"}, 2),
                                            u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")
                                : VanishedPartitionPath(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", 2);
  const Bytes grub = LoadOption(1, u"debian", ShortForm(debianEsp, u"\\EFI\\debian\\grubx64.efi"));
  PutBoot(1, grub);
  PutBoot(2, LoadOption(1, u"Windows Boot Manager", windowsPath));
  PutBootOrder({1, 2});
  // Has to be set before step 45 runs, since that step decides by it whether Windows moves ahead.
  gBootManager.BootMode = c.bootMode;
  RunStep(45);
  EXPECT_EQ(GetBoot(1) != grub, c.grubRewritten);
  // The move holds for this boot only: the variable keeps {1, 2} even when Windows went first.
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1, 2}));
}

// Windows moves ahead only when the boot is an S4 resume and its partition is present. In the
// first case the boot mode is missing and in the third the disk, so in both debian's grub remains
// first and is rewritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeFromHibernation,
    testing::Values(ResumeCase{"NormalBoot", BOOT_WITH_FULL_CONFIGURATION, true, true},
                    ResumeCase{"S4Resume", BOOT_ON_S4_RESUME, true, false},
                    ResumeCase{"S4ResumeWindowsDiskGone", BOOT_ON_S4_RESUME, false, true}),
    [](const testing::TestParamInfo<ResumeCase> &info) { return std::string(info.param.name); });

}  // namespace
