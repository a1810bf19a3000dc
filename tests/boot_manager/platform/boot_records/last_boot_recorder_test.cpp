// The ready-to-boot recorder on a prepared machine: the records it leaves for the next boot,
// read back from the variable store, for the options a BootOrder can start with.
#include "boot_manager/platform/boot_records/last_boot_recorder.h"

#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/boot_records_state.h"
#include "boot_manager/platform/boot_records/fast_boot_option.h"
#include "boot_manager/platform/boot_records/fast_boot_option_format.h"
#include "tests/boot_manager/platform/boot_records/boot_records_fixture.h"

namespace {

using namespace load_option_test;
using boot_records_test::LastBootBytes;
using boot_records_test::LastNode;
using boot_records_test::ParseLastBoot;
using boot_records_test::SataDiskPath;
using boot_records_test::WithoutEnd;

Bytes FileNode(const std::u16string &name) {
  return WithoutEnd(sim::DevicePathBuilder().FilePath(name).Build());
}

const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

std::u16string BootName(UINT16 number) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = u"Boot";
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
  return name;
}

Bytes FastBootOptionBytes(const Bytes &path, const Bytes &data) {
  return Concat({path, U32(static_cast<UINT32>(data.size())), data});
}

class RecorderTest : public BootRecordsTest {
 protected:
  // The first boot of a machine: no record yet, the recorder armed as the fast path arms it.
  void ArmFirstBoot() { EXPECT_EQ(ArmRecorderAsFastPathDoes(), EFI_UNSUPPORTED); }
};

// A short-form option (partition and file only) is recorded with the partition's full path, the
// file, the end node, and the optional data exactly as stored.
TEST_F(RecorderTest, AShortFormOptionIsRecordedWithItsFullPathAndData) {
  const sim::DevicePathBytes esp = AttachEsp({"EFI/debian/shimx64.efi"});
  const Bytes shortForm = Concat({LastNode(esp), FileNode(u"\\EFI\\debian\\shimx64.efi"), kEnd});
  const Bytes data = {0x00, 0x00, 0x42, 0x4F, 0x11, 0x22};
  Put(u"Boot0001", LoadOption(0, u"inactive", shortForm));
  Put(u"Boot0002", LoadOption(LOAD_OPTION_ACTIVE, u"debian", shortForm, data));
  PutBootOrder({1, 2});
  ArmFirstBoot();
  SignalReadyToBoot();

  ASSERT_TRUE(LastBoot().has_value());
  EXPECT_EQ(*LastBoot(), LastBootBytes(2, kLastBootFlagUefi, 0));
  EXPECT_EQ(VariableAttributes(u"LastBoot", FastBootVariableGuid), 7u);
  EXPECT_EQ(
      FastBootOption(),
      FastBootOptionBytes(Concat({WithoutEnd(esp), FileNode(u"\\EFI\\debian\\shimx64.efi"), kEnd}), data));
  EXPECT_EQ(VariableAttributes(u"FastBootOption", FastBootVariableGuid), 7u);
}

TEST_F(RecorderTest, ALegacyOptionLeavesLastBootAlone) {
  Put(u"Boot0003", LoadOption(LOAD_OPTION_ACTIVE, u"Hard Drive", BbsPath(2, "SATA0")));
  PutBootOrder({3});
  ArmFirstBoot();
  SignalReadyToBoot();
  EXPECT_EQ(LastBoot(), LastBootBytes(3, 0, 0));
  EXPECT_EQ(FastBootOption(), std::nullopt);
}

struct DeviceCase {
  const char *name;
  std::vector<std::string> espFiles;
  bool recorded;
};

// A path to a partition that names no file: the removable-media file is appended, and only when
// it opens is anything recorded.
TEST_F(RecorderTest, APathWithoutFileGetsTheRemovableMediaFileWhenItOpens) {
  const DeviceCase cases[] = {
      {"file present", {"EFI/BOOT/BOOTX64.EFI"}, true},
      {"file missing", {"EFI/debian/grubx64.efi"}, false},
  };
  UINT16 port = 0;
  for (const DeviceCase &c : cases) {
    SCOPED_TRACE(c.name);
    const sim::DevicePathBytes esp = AttachEsp(c.espFiles, port);
    const UINT16 number = static_cast<UINT16>(0x10 + port);
    Delete(u"LastBoot", FastBootVariableGuid);
    Delete(u"FastBootOption", FastBootVariableGuid);
    Put(BootName(number), LoadOption(LOAD_OPTION_ACTIVE, u"disk", esp));
    PutBootOrder({number});
    ArmFirstBoot();
    SignalReadyToBoot();
    if (c.recorded) {
      EXPECT_EQ(LastBoot(), LastBootBytes(number, kLastBootFlagUefi, 0));
      EXPECT_EQ(
          FastBootOption(),
          FastBootOptionBytes(Concat({WithoutEnd(esp), FileNode(u"EFI\\BOOT\\BOOTx64.EFI"), kEnd}), {}));
    } else {
      EXPECT_EQ(LastBoot(), std::nullopt);
      EXPECT_EQ(FastBootOption(), std::nullopt);
    }
    ++port;
  }
}

// The same for a disk that is one FAT volume without partitions, its path the controller's and
// the port's only, and the volume made by mkfs.vfat and mcopy.
TEST_F(RecorderTest, AWholeDiskVolumeGetsTheRemovableMediaFileWhenItOpens) {
  const DeviceCase cases[] = {
      {"file present", {"EFI/BOOT/BOOTX64.EFI"}, true},
      {"file missing", {"EFI/debian/grubx64.efi"}, false},
  };
  UINT16 port = 0;
  for (const DeviceCase &c : cases) {
    SCOPED_TRACE(c.name);
    const sim::DevicePathBytes disk = AttachWholeDiskFat(c.espFiles, port);
    Delete(u"LastBoot", FastBootVariableGuid);
    Delete(u"FastBootOption", FastBootVariableGuid);
    Put(u"Boot0001", LoadOption(LOAD_OPTION_ACTIVE, u"SATA disk", disk, {0x5A}));
    PutBootOrder({1});
    ArmFirstBoot();
    SignalReadyToBoot();
    if (c.recorded) {
      EXPECT_EQ(LastBoot(), LastBootBytes(1, kLastBootFlagUefi, 0));
      EXPECT_EQ(
          FastBootOption(),
          FastBootOptionBytes(Concat({WithoutEnd(disk), FileNode(u"EFI\\BOOT\\BOOTx64.EFI"), kEnd}), {0x5A}));
    } else {
      EXPECT_EQ(LastBoot(), std::nullopt);
      EXPECT_EQ(FastBootOption(), std::nullopt);
    }
    ++port;
  }
}

// Paths recorded as they are: one that names its file elsewhere than right after a partition
// (a second file node would name a file under the first), a CD image inside a partition (only
// what comes before the partition can rule a path out), and a firmware application's vendor
// media path (no device to look a file up on).
TEST_F(RecorderTest, PathsRecordedUnchanged) {
  const UINT8 cdPayload[20] = {};
  const UINT8 signature[16] = {9};
  const EFI_GUID shell = {0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
  const struct {
    const char *name;
    Bytes path;
  } cases[] = {
      {"file behind USB", sim::DevicePathBuilder()
                              .PciRoot(0)
                              .Pci(0x14, 0)
                              .Usb(3, 0)
                              .FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")
                              .Build()},
      {"CD image in a partition", sim::DevicePathBuilder()
                                      .Append(SataDiskPath(2))
                                      .HardDrive(1, 2048, 4096, signature)
                                      .Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, cdPayload, sizeof cdPayload)
                                      .FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")
                                      .Build()},
      {"vendor media", sim::DevicePathBuilder().Vendor(MEDIA_DEVICE_PATH, shell).Build()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Delete(u"LastBoot", FastBootVariableGuid);
    Put(u"Boot0005", LoadOption(LOAD_OPTION_ACTIVE, u"USB", c.path, {7, 8, 9}));
    PutBootOrder({5});
    ArmFirstBoot();
    SignalReadyToBoot();
    EXPECT_EQ(LastBoot(), LastBootBytes(5, kLastBootFlagUefi, 0));
    EXPECT_EQ(FastBootOption(), FastBootOptionBytes(c.path, {7, 8, 9}));
  }
}

// Options fast boot cannot target leave no record at all.
TEST_F(RecorderTest, NetworkCdAndMissingPartitionsAreNotRecorded) {
  const UINT8 cdPayload[20] = {};
  const struct {
    const char *name;
    Bytes path;
  } cases[] = {
      // With a file each, so that only the node that rules them out keeps them from the record.
      {"network", sim::DevicePathBuilder().Append(PxePath()).FilePath(u"\\boot.efi").Build()},
      {"CD/DVD", sim::DevicePathBuilder()
                     .PciRoot(0)
                     .Pci(0x17, 0)
                     .Sata(1, 0xFFFF, 0)
                     .Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, cdPayload, sizeof cdPayload)
                     .FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")
                     .Build()},
      {"legacy after a USB node",
       sim::DevicePathBuilder().Append(UsbPath(1)).Append(BbsPath(2)).FilePath(u"\\x.efi").Build()},
      {"partition not present", HardDiskFilePath(1, u"\\EFI\\x.efi")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Put(u"Boot0001", LoadOption(LOAD_OPTION_ACTIVE, u"x", c.path));
    PutBootOrder({1});
    ArmFirstBoot();
    SignalReadyToBoot();
    EXPECT_EQ(LastBoot(), std::nullopt);
    EXPECT_EQ(FastBootOption(), std::nullopt);
  }
}

// A record that exists is counted up and takes the policy's option number, whatever BootOrder
// holds now; its other bytes are kept.
TEST_F(RecorderTest, AnExistingRecordIsCountedUpOncePerBoot) {
  PutVariable(u"LastBoot", FastBootVariableGuid, 7, LastBootBytes(4, 0x85, 41, 0xEE));
  Put(u"Boot0009", LoadOption(LOAD_OPTION_ACTIVE, u"other", UsbPath(1)));
  PutBootOrder({9});
  policy.Policy().LastBootValid = 1;
  policy.Policy().LastBootOption = 6;
  EXPECT_EQ(ArmRecorderAsFastPathDoes(), EFI_SUCCESS);
  SignalReadyToBoot();
  SignalReadyToBoot();  // the recorder closed its event
  const Bytes expected = LastBootBytes(6, 0x85, 42, 0xEE);
  EXPECT_EQ(LastBoot(), expected);
  EXPECT_EQ(FastBootOption(), std::nullopt);
}

// A "LastBoot" of another size is not a record: a new one replaces it.
TEST_F(RecorderTest, ARecordOfTheWrongSizeIsReplaced) {
  for (size_t size : {size_t{10}, size_t{39}}) {
    SCOPED_TRACE(size);
    PutVariable(u"LastBoot", FastBootVariableGuid, 7, Bytes(size, 0x33));
    Put(u"Boot0003", LoadOption(LOAD_OPTION_ACTIVE, u"Hard Drive", BbsPath(2)));
    PutBootOrder({3});
    ArmFirstBoot();
    SignalReadyToBoot();
    EXPECT_EQ(LastBoot(), LastBootBytes(3, 0, 0));
  }
}

// The user's pick from the boot menu drops the records instead.
TEST_F(RecorderTest, ABootMenuChoiceDropsTheRecords) {
  PutVariable(u"LastBoot", FastBootVariableGuid, 7, LastBootBytes(4, 1, 3));
  PutVariable(u"LastBootFailed", FastBootVariableGuid, 7, U32(1));
  PutVariable(u"BbsPopupCalled", FastBootVariableGuid, 7, U32(0x55AA55AA));
  policy.Policy().LastBootValid = 1;
  EXPECT_EQ(ArmRecorderAsFastPathDoes(), EFI_SUCCESS);
  SignalReadyToBoot();
  EXPECT_EQ(LastBoot(), std::nullopt);
  EXPECT_EQ(LastBootFailed(), U32(0));
}

// The first active option is recorded; an unreadable Boot#### ends the search, a malformed one
// counts as inactive.
TEST_F(RecorderTest, TheSearchForTheFirstActiveOption) {
  const Bytes legacy = LoadOption(LOAD_OPTION_ACTIVE, u"Hard Drive", BbsPath(2));
  // Active bit set, but the path list runs past the value.
  const Bytes malformed = LoadOption(LOAD_OPTION_ACTIVE, u"x", BbsPath(2), {}, 0x400);
  const struct {
    const char *name;
    std::vector<std::pair<UINT16, Bytes>> options;
    std::vector<UINT16> order;
    std::optional<Bytes> lastBoot;
  } cases[] = {
      {"inactive first",
       {{1, LoadOption(0, u"off", BbsPath(2))}, {2, legacy}},
       {1, 2},
       LastBootBytes(2, 0, 0)},
      {"malformed first", {{1, malformed}, {2, legacy}}, {1, 2}, LastBootBytes(2, 0, 0)},
      {"missing first", {{2, legacy}}, {1, 2}, std::nullopt},
      {"none active", {{1, LoadOption(0, u"off", BbsPath(2))}}, {1}, std::nullopt},
      {"no BootOrder", {{2, legacy}}, {}, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char16_t *name : {u"Boot0001", u"Boot0002", u"BootOrder"})
      Delete(name, EFI_GLOBAL_VARIABLE_GUID);
    Delete(u"LastBoot", FastBootVariableGuid);
    for (const auto &[number, value] : c.options) Put(BootName(number), value);
    if (!c.order.empty()) PutBootOrder(c.order);
    ArmFirstBoot();
    SignalReadyToBoot();
    EXPECT_EQ(LastBoot(), c.lastBoot);
  }
}

}  // namespace

namespace {

// One boot's records become the next boot's policy: the provider accepts the record, and the
// record it hands over decodes to the path that was recorded; a failed boot is not accepted.
TEST_F(RecorderTest, TheRecordsOfOneBootAreTheNextBootsPolicy) {
  const sim::DevicePathBytes esp = AttachEsp({"EFI/BOOT/BOOTX64.EFI"});
  Put(u"Boot0002", LoadOption(LOAD_OPTION_ACTIVE, u"disk", esp, {0xAB}));
  PutBootOrder({2});
  EnableFastBoot();
  EXPECT_FALSE(policy.TakeBootRecords(platform.Variables()));
  RunStep(20);
  EXPECT_EQ(gBootRecords.Outcome, FastBootOutcome::FastPathTaken);
  SignalReadyToBoot();

  ASSERT_TRUE(policy.TakeBootRecords(platform.Variables()));
  const FastBootPolicy &next = policy.Policy();
  EXPECT_EQ(next.LastBootOption, 2);
  EXPECT_EQ(next.BootIsUefi, kFastBootRecordIsUefi);
  FastBootOptionFields fields{};
  ASSERT_TRUE(DecodeFastBootOption(next.LastBootRecord, next.LastBootRecordSize, &fields));
  const Bytes path(reinterpret_cast<const UINT8 *>(fields.Path),
                   reinterpret_cast<const UINT8 *>(fields.Path) + fields.PathSize);
  EXPECT_EQ(path, Concat({WithoutEnd(esp), FileNode(u"EFI\\BOOT\\BOOTx64.EFI"), kEnd}));
  EXPECT_EQ(fields.OptionalDataSize, 1u);

  PutVariable(u"LastBootFailed", FastBootVariableGuid, 7, U32(1));
  EXPECT_FALSE(policy.TakeBootRecords(platform.Variables()));
  EXPECT_EQ(policy.Policy().LastBootOption, 2);
}

}  // namespace

namespace {

// A boot of the recorded option failed ("LastBootFailed" set by the platform): the provider does
// not accept the record, so this boot goes the normal way; the failure mark is reset on the way,
// and the record, kept, is counted up at ready-to-boot with the option it names.
TEST_F(RecorderTest, AFailedBootIsNotBootedFastAgain) {
  PutVariable(u"LastBoot", FastBootVariableGuid, 7, LastBootBytes(3, kLastBootFlagUefi, 4));
  PutVariable(u"LastBootFailed", FastBootVariableGuid, 7, U32(1));
  EnableFastBoot();
  EXPECT_FALSE(policy.TakeBootRecords(platform.Variables()));
  RunStep(20);
  EXPECT_EQ(gBootRecords.Outcome, FastBootOutcome::FastPathTaken);
  EXPECT_EQ(LastBootFailed(), U32(0));
  EXPECT_EQ(LastBoot(), LastBootBytes(3, kLastBootFlagUefi, 4));
  SignalReadyToBoot();
  EXPECT_EQ(LastBoot(), LastBootBytes(3, kLastBootFlagUefi, 5));
  EXPECT_TRUE(policy.TakeBootRecords(platform.Variables()));
}

}  // namespace
