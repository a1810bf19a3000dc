// Step 51 on volumes holding loaders' files, and step 59 on what the option list then holds:
// which options are made, in which form, which existing options stand for a loader already, and
// which names step 59 rebuilds.
#include "boot_manager/core/boot_devices/boot_device_list.h"
#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/option_descriptions.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/option_order/new_option_paths.h"
#include "boot_manager/platform/os_loaders/option_names.h"
#include "firmware_support/pool.h"
#include "platform_sim/devices/hii_database.h"
#include "platform_sim/devices/legacy_bios.h"
#include "tests/boot_manager/platform/os_loaders/os_loader_fixture.h"

namespace {

using namespace load_option_test;

// One expected or found option. The defaulted equality compares both strings exactly, so a
// difference in letter case or in the order of a vector of these fails a test.
struct MadeOption {
  std::u16string description;
  std::u16string file;  // the file node of the short form
  bool operator==(const MadeOption &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. Each UTF-16
// unit is narrowed to one char, which stays readable because the names and paths here are ASCII.
void PrintTo(const MadeOption &o, std::ostream *os) {
  *os << "{" << std::string(o.description.begin(), o.description.end()) << ", "
      << std::string(o.file.begin(), o.file.end()) << "}";
}

class CreateLoaderOptionsTest : public OsLoaderStepTest {
 protected:
  // Steps 44 to 51 as a boot runs them; the devices step 49 found are not this test's.
  void Boot() {
    RunSteps(44, 51);
    FreeBootDeviceList(&gBootDevices.Devices);
  }

  // The options step 51 added, in the order it remembered them, each checked to be a firmware
  // option HD(esp)/File(...); no other option has such a path without being remembered.
  std::vector<MadeOption> NewOptions(const sim::storage::AttachedVolume &esp) {
    // Walks the remembered paths, finds the list node behind each one, checks that node and
    // returns its description and file. Failures are recorded with ADD_FAILURE and the loop goes
    // on, so one bad option does not hide the others.
    std::vector<MadeOption> made;
    const Bytes hd = HardDriveNode(esp);
    for (UINTN i = 0; i < gNewOptionPaths.Count; ++i) {
      // The comparison is of pointers, not bytes: a remembered path has to be the very buffer that
      // the node in the list holds. An equal copy elsewhere would count as not found.
      const BootOptionNode *n = gLoadOptions.BootOptions.Head;
      while (n != nullptr && n->FilePathList != gNewOptionPaths.Paths[i]) n = n->Next;
      if (n == nullptr) {
        ADD_FAILURE() << "new option " << i << " is not in the list";
        continue;
      }
      EXPECT_TRUE(n->IsFirmwareOption);
      EXPECT_EQ(n->Attributes, LOAD_OPTION_ACTIVE);
      EXPECT_EQ(n->OptionNumber, kUnnumberedOption);
      const Bytes path(reinterpret_cast<const UINT8 *>(n->FilePathList),
                       reinterpret_cast<const UINT8 *>(n->FilePathList) + n->FilePathListSize);
      // The size test comes first because std::equal reads hd.size() bytes of the path. The extra
      // 4 bytes are the header of the file node, so with a 42-byte hard-drive node the path must
      // be longer than 46 bytes for any text to follow.
      if (!(path.size() > hd.size() + 4 && std::equal(hd.begin(), hd.end(), path.begin()))) {
        ADD_FAILURE() << "new option " << i << " is not on the partition's hard-drive node";
        continue;
      }
      // The text of a file node starts right after its 4-byte header and is read here up to its
      // terminating NUL.
      const std::u16string file(reinterpret_cast<const char16_t *>(path.data() + hd.size() + 4));
      // Reading the text skips the node headers and whatever follows the NUL. Rebuilding the short
      // form from that text and comparing all bytes covers those too, the end node included.
      EXPECT_EQ(path, ShortForm(esp, file));
      made.push_back({std::u16string(reinterpret_cast<const char16_t *>(n->Description)), file});
    }
    // The loop above goes from remembered paths to nodes; this count covers the other direction.
    // An unnumbered option that was added but not remembered would make the count exceed
    // gNewOptionPaths.Count.
    UINTN unnumbered = 0;
    for (const BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next)
      unnumbered += n->OptionNumber == kUnnumberedOption;
    EXPECT_EQ(unnumbered, gNewOptionPaths.Count);
    return made;
  }
};

// The files put on one fixed disk and the options expected from them, in the order they are made.
// An empty `made` means that the volume yields no option.
struct VolumeCase {
  const char *name;
  std::vector<std::string> files;
  std::vector<MadeOption> made;
};

void PrintTo(const VolumeCase &c, std::ostream *os) {
  *os << c.name;
}

class LoadersOnAFixedVolume : public CreateLoaderOptionsTest,
                              public testing::WithParamInterface<VolumeCase> {};

// No Boot#### variable is stored beforehand, so no loader has an option yet and the result depends
// on the volume's files alone.
TEST_P(LoadersOnAFixedVolume, GetOneShortFormOptionEach) {
  const auto &esp = AttachEsp(GetParam().files);
  Boot();
  EXPECT_EQ(NewOptions(esp), GetParam().made);
}

// Slashes, not backslashes: AttachEsp appends these names to a host directory. The same file
// appears in an option's path as \EFI\Microsoft\Boot\bootmgfw.efi.
const std::string kBootmgfw = "EFI/Microsoft/Boot/bootmgfw.efi";
const std::string kRemovable = "EFI/BOOT/BOOTX64.EFI";

// In the first case four files give two options: grub beside its shim gets none, and neither does
// the removable-media loader once another loader was found. Alone, that loader becomes "UEFI OS".
// Fedora's two shims share one option, while the two Red Hat files each get their own under the
// same description.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadersOnAFixedVolume,
    testing::Values(
        VolumeCase{"WindowsAndUbuntu",
                   {kBootmgfw, "EFI/ubuntu/shimx64.efi", "EFI/ubuntu/grubx64.efi", kRemovable},
                   {{u"Windows Boot Manager", u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"},
                    {u"ubuntu", u"\\EFI\\ubuntu\\shimx64.efi"}}},
        VolumeCase{"OnlyTheRemovableMediaLoader", {kRemovable}, {{u"UEFI OS", u"\\EFI\\BOOT\\BOOTX64.EFI"}}},
        VolumeCase{
            "GrubWithoutShim", {"EFI/debian/grubx64.efi"}, {{u"debian", u"\\EFI\\debian\\grubx64.efi"}}},
        VolumeCase{"RedHatKnownAndShim",
                   {"EFI/Redhat/grub.efi", "EFI/Redhat/shim.efi"},
                   {{u"RedHat Boot Manager", u"\\EFI\\Redhat\\grub.efi"},
                    {u"RedHat Boot Manager", u"\\EFI\\Redhat\\shim.efi"}}},
        VolumeCase{"FedoraBothShims",
                   {"EFI/fedora/shimx64.efi", "EFI/fedora/shim.efi"},
                   {{u"Fedora", u"\\EFI\\fedora\\shimx64.efi"}}},
        VolumeCase{"NoLoader", {"EFI/debian/grub.cfg"}, {}}),
    [](const testing::TestParamInfo<VolumeCase> &info) { return std::string(info.param.name); });

// On a fixed disk these two files would give a Windows option. No option is stored here either, so
// the whole list has to stay empty and not just the list of new paths.
TEST_F(CreateLoaderOptionsTest, RemovableVolumeGetsNone) {
  AttachEsp({kBootmgfw, kRemovable}, 1, /*removable=*/true);
  Boot();
  EXPECT_EQ(gLoadOptions.BootOptions.Count, 0u);
  EXPECT_EQ(gNewOptionPaths.Count, 0u);
}

// One stored option, Boot0004, and whether step 51 still adds an option for debian's shim beside
// it.
struct ExistingCase {
  const char *name;
  bool firmware;
  // Bit 0x1 is active and bit 0x8 is hidden, so 9 is an active hidden option and 0 is neither.
  UINT32 attributes;
  bool fullPath;
  std::u16string file;
  bool added;
};

void PrintTo(const ExistingCase &c, std::ostream *os) {
  *os << c.name;
}

class ExistingOption : public CreateLoaderOptionsTest, public testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingOption, StandsForTheLoaderUnlessTheOsHidIt) {
  const ExistingCase &c = GetParam();
  // Both loaders exist, so the case with an option for grubx64.efi names a real file. It still
  // does not stand for the shim, which is the loader that gets the option.
  const auto &esp = AttachEsp({"EFI/debian/shimx64.efi", "EFI/debian/grubx64.efi"});
  const Bytes path = c.fullPath ? FullPath(esp, c.file) : ShortForm(esp, c.file);
  // The description belongs to no loader, so a case that expects no new option passes only if the
  // match is made on the path. The firmware prefix in the optional data is what marks the option
  // as the firmware's.
  PutBoot(4, LoadOption(c.attributes, u"whatever", path, c.firmware ? FirmwarePrefix() : Bytes{}));
  PutBootOrder({4});
  Boot();
  const std::vector<MadeOption> made = NewOptions(esp);
  const std::vector<MadeOption> expected =
      c.added ? std::vector<MadeOption>{{u"debian", u"\\EFI\\debian\\shimx64.efi"}}
              : std::vector<MadeOption>{};
  EXPECT_EQ(made, expected);
}

// Upper-case letters, a full path or a missing active bit do not stop an option from standing for
// the loader. The hidden bit does so for an OS option but not for a firmware option: with
// attributes 9, the first leads to a new "debian" option and the second does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingOption,
    testing::Values(ExistingCase{"OsShortForm", false, 1, false, u"\\EFI\\debian\\shimx64.efi", false},
                    ExistingCase{"OsFullPathOtherCase", false, 1, true, u"\\EFI\\DEBIAN\\SHIMX64.EFI", false},
                    ExistingCase{"OsInactive", false, 0, false, u"\\EFI\\debian\\shimx64.efi", false},
                    ExistingCase{"OsHidden", false, 9, false, u"\\EFI\\debian\\shimx64.efi", true},
                    ExistingCase{"FirmwareHidden", true, 9, false, u"\\EFI\\debian\\shimx64.efi", false},
                    ExistingCase{"OsOtherLoader", false, 1, false, u"\\EFI\\debian\\grubx64.efi", true}),
    [](const testing::TestParamInfo<ExistingCase> &info) { return std::string(info.param.name); });

// The removable-media loader gets its option when no other loader counts. Here step 51 makes
// nothing for the shim, because Boot0004 stands for it, yet the shim still counts. Without that
// rule a "UEFI OS" option would turn up beside an installed system.
TEST_F(CreateLoaderOptionsTest, ExistingOptionForTheShimCountsSoNoDefaultLoaderOption) {
  const auto &esp = AttachEsp({"EFI/debian/shimx64.efi", kRemovable});
  PutBoot(4, LoadOption(1, u"debian", ShortForm(esp, u"\\EFI\\debian\\shimx64.efi")));
  PutBootOrder({4});
  Boot();
  EXPECT_TRUE(NewOptions(esp).empty());
}

TEST_F(CreateLoaderOptionsTest, EachFixedVolumeIsProbed) {
  // The seeds 1 and 2 give the partitions different GUIDs, so their hard-drive nodes differ and
  // each option can be traced to its volume. The first reference stays valid across the second
  // call because the fixture keeps each disk in its own allocation.
  const auto &windows = AttachEsp({kBootmgfw}, 1);
  const auto &debian = AttachEsp({"EFI/debian/shimx64.efi"}, 2);
  Boot();
  // An assertion that ends the test, since Head and Tail are dereferenced below and an empty list
  // has no nodes to look at.
  ASSERT_EQ(gLoadOptions.BootOptions.Count, 2u);
  EXPECT_EQ(Bytes(reinterpret_cast<const UINT8 *>(gLoadOptions.BootOptions.Head->FilePathList),
                  reinterpret_cast<const UINT8 *>(gLoadOptions.BootOptions.Head->FilePathList) +
                      gLoadOptions.BootOptions.Head->FilePathListSize),
            ShortForm(windows, u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"));
  EXPECT_EQ(Bytes(reinterpret_cast<const UINT8 *>(gLoadOptions.BootOptions.Tail->FilePathList),
                  reinterpret_cast<const UINT8 *>(gLoadOptions.BootOptions.Tail->FilePathList) +
                      gLoadOptions.BootOptions.Tail->FilePathListSize),
            ShortForm(debian, u"\\EFI\\debian\\shimx64.efi"));
}

// --- step 59 -------------------------------------------------------------------------------------

class RefreshOptionNamesTest : public OsLoaderStepTest {
 protected:
  // The HII database, where the driver's strings go at step 44.
  void BuildMachine() override {
    hii = std::make_unique<sim::HiiDatabase>(platform);
    ASSERT_EQ(hii->Install(), EFI_SUCCESS);
  }
  std::unique_ptr<sim::HiiDatabase> hii;

  // Puts a node straight into the option list, without a stored variable or the steps that would
  // read it, so that step 59 can be run by itself. Description and path are copied to pool, so the
  // node does not point into the caller's temporary strings and byte vectors.
  BootOptionNode *AddNode(const std::u16string &description, const Bytes &path, bool firmware, UINT16 number,
                          EFI_HANDLE device) {
    BootOptionNode *node = AppendOptionNode(&gLoadOptions.BootOptions);
    // The size is in bytes and includes the terminating NUL: "UEFI OS" has 7 characters and takes
    // (7 + 1) * 2 = 16 bytes.
    node->Description = static_cast<CHAR16 *>(
        PoolAllocCopy(EfiBootServicesData, (description.size() + 1) * 2, description.c_str()));
    node->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, path.size(), path.data()));
    node->FilePathListSize = path.size();
    node->IsFirmwareOption = firmware;
    node->OptionNumber = number;
    node->DeviceHandle = device;
    return node;
  }
  static std::u16string DescriptionOf(const BootOptionNode *node) {
    return std::u16string(reinterpret_cast<const char16_t *>(node->Description));
  }
  static Bytes PathOf(const BootOptionNode *node) {
    return Bytes(reinterpret_cast<const UINT8 *>(node->FilePathList),
                 reinterpret_cast<const UINT8 *>(node->FilePathList) + node->FilePathListSize);
  }
};

TEST_F(RefreshOptionNamesTest, LoaderOptionsKeepTheirNamesDeviceOptionsGetTheirsRebuilt) {
  // The volume holds just bootmgfw.efi. The "UEFI OS" and "debian" options below therefore keep
  // their names although their files are not on it.
  const auto &esp = AttachEsp({kBootmgfw});
  const Bytes windowsPath = ShortForm(esp, u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
  BootOptionNode *windows = AddNode(u"Windows Boot Manager", windowsPath, true, 1, esp.handle);
  BootOptionNode *uefiOs =
      AddNode(u"UEFI OS", ShortForm(esp, u"\\EFI\\BOOT\\BOOTX64.EFI"), true, 2, esp.handle);
  BootOptionNode *debian =
      AddNode(u"debian", ShortForm(esp, u"\\EFI\\debian\\grubx64.efi"), true, 3, esp.handle);
  // The firmware's option for the partition itself, named as the disk was once.
  BootOptionNode *device = AddNode(u"UEFI: old disk name", esp.path, true, 4, esp.handle);
  // Not the firmware's, not matched, not numbered: none is touched.
  BootOptionNode *os = AddNode(u"UEFI: old disk name", esp.path, false, 5, esp.handle);
  BootOptionNode *absent = AddNode(u"UEFI: old disk name", esp.path, true, 6, nullptr);
  BootOptionNode *fresh = AddNode(u"UEFI: old disk name", esp.path, true, kUnnumberedOption, esp.handle);
  // A loader's description on a path without a file is no loader option.
  BootOptionNode *pretender = AddNode(u"Windows Boot Manager", esp.path, true, 7, esp.handle);

  RunStep(59);
  EXPECT_EQ(DescriptionOf(windows), u"Windows Boot Manager");
  EXPECT_EQ(PathOf(windows), windowsPath);
  EXPECT_EQ(DescriptionOf(uefiOs), u"UEFI OS");
  EXPECT_EQ(DescriptionOf(debian), u"debian");
  // What step 56 would give the partition: its path and the description of the device.
  BootOptionNode probe{};
  // A node outside the list, filled by the same builders to get the expected values. The group tag
  // and BBS index are set by hand because the zeroes of the initialiser would not mean "none":
  // index 0 is a real entry of the BBS table, as the legacy test below uses it.
  probe.DeviceHandle = esp.handle;
  probe.GroupTag = kNoGroupTag;
  probe.BbsIndex = -1;
  // Ends the test on failure, because the probe's path is read further down and would otherwise be
  // null.
  ASSERT_TRUE(AssignOptionPaths(&probe));
  BuildDescription(&probe);
  // Keeps the next comparisons meaningful: if the built description happened to equal the old one,
  // an option that was left alone would pass as rebuilt.
  EXPECT_NE(DescriptionOf(&probe), u"UEFI: old disk name");
  EXPECT_EQ(DescriptionOf(device), DescriptionOf(&probe));
  EXPECT_EQ(PathOf(device), PathOf(&probe));
  EXPECT_EQ(DescriptionOf(pretender), DescriptionOf(&probe));
  // The probe is a local variable and in no list, so nothing else frees its two pool buffers.
  PoolFree(probe.Description);
  PoolFree(probe.FilePathList);
  // Apart from its number, each of these departs from the rebuilt `device` in one point: `os` is
  // not the firmware's, `absent` has no device handle, and `fresh` has no option number yet.
  for (const BootOptionNode *untouched : {os, absent, fresh}) {
    EXPECT_EQ(DescriptionOf(untouched), u"UEFI: old disk name");
    EXPECT_EQ(PathOf(untouched), esp.path);
  }
}

// The path builders make no BBS path: a legacy option keeps its own and gets its name anew.
TEST_F(RefreshOptionNamesTest, LegacyOptionKeepsItsBbsPath) {
  sim::LegacyBios bios{platform};
  bios.AddEntry(BBS_HARDDISK, 0, 0x17, 0, "SATA0: ST1000LM035");
  ASSERT_EQ(bios.Install(), EFI_SUCCESS);
  RunStep(44);  // the driver's strings, which name the BBS device type
  const Bytes bbsPath = BbsPath(BBS_HARDDISK, "SATA0: ST1000LM035");
  // The null device handle does not exclude this option as it did `absent` above; the BBS entry
  // set below ties it to its device.
  BootOptionNode *legacy = AddNode(u"old name", bbsPath, true, 3, nullptr);
  legacy->BbsEntry = &bios.Table()[0];
  // Index 0 is the one entry added to the table above, so index and entry pointer agree.
  legacy->BbsIndex = 0;
  RunStep(59);
  EXPECT_EQ(PathOf(legacy), bbsPath);
  // The new name comes from the BBS device type, not from the entry's own "SATA0: ST1000LM035"
  // string.
  EXPECT_EQ(DescriptionOf(legacy), u"Hard Drive");
}

}  // namespace
