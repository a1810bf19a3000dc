// The FAT reader against mtools: for FAT12, FAT16 and FAT32 volumes made by mkfs.vfat and filled
// by mcopy, a walk through the simple file system protocol lists what mdir lists (names, long
// names, sizes, volume label, free space) and reads the bytes mcopy wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "disk_tools.h"
#include "platform_sim/storage/fat_volume.h"
#include "sample_disk.h"
#include "storage_test_util.h"

namespace storage_test {
namespace {

class FatAgainstMtools : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const SampleDisk &sample = TheSampleDisk();
    result_ = disks_.AttachDiskImageFile(sample.image, SataDiskPath());
    ASSERT_TRUE(result_) << result_.error;
    partition_ = sample.Fat(GetParam());
    const sim::storage::AttachedVolume &volume = result_.disk->partitions[partition_.number - 1];
    ASSERT_EQ(volume.fileSystem, "FAT" + std::to_string(GetParam()));
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = FileSystemOf(platform_, volume.handle);
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(fs->OpenVolume(fs, &root_), EFI_SUCCESS);
  }
  void TearDown() override {
    if (root_ != nullptr) EXPECT_EQ(root_->Close(root_), EFI_SUCCESS);
    EXPECT_TRUE(platform_.Misuse().Empty()) << platform_.Misuse().Text();
  }

  sim::Platform platform_;
  sim::storage::Disks disks_{platform_};
  sim::storage::AttachResult result_;
  SamplePartition partition_;
  EFI_FILE_PROTOCOL *root_ = nullptr;
};

TEST_P(FatAgainstMtools, DirectoryReadsListWhatMdirLists) {
  const MdirListing mdir = Mdir(TheSampleDisk().image, partition_.firstLba * 512);
  std::vector<ProtocolEntry> expected;
  for (const MdirEntry &e : mdir.entries)
    expected.push_back({e.directory, e.longName, e.isDirectory, e.size});
  ASSERT_GT(expected.size(),
            TheSampleDisk().files.size());  // every file, the directories and their dot entries
  EXPECT_EQ(WalkThroughProtocol(root_), expected);

  EFI_STATUS status;
  const std::vector<uint8_t> info = GetInfoBytes(root_, EFI_FILE_SYSTEM_INFO_ID, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  const auto *fsInfo = reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(info.data());
  EXPECT_EQ(fsInfo->Size, info.size());
  EXPECT_TRUE(fsInfo->ReadOnly);
  EXPECT_EQ(fsInfo->FreeSpace, mdir.freeBytes);
  EXPECT_EQ(Utf8(reinterpret_cast<const char16_t *>(info.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)), mdir.label);
  const std::vector<uint8_t> label = GetInfoBytes(root_, EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(Utf8(reinterpret_cast<const char16_t *>(label.data())), mdir.label);
}

TEST_P(FatAgainstMtools, ShortNamesAreTheAliasesMdirShows) {
  // The aliases are not part of the file protocol; the reader's own listing holds them.
  auto disk = std::make_shared<sim::storage::DiskBytes>(ReadBytes(TheSampleDisk().image));
  EFI_STATUS status;
  std::string reason;
  auto volume = sim::storage::FatVolume::Mount(disk, partition_.firstLba * 512, partition_.blockCount * 512,
                                               &status, &reason);
  ASSERT_NE(volume, nullptr) << reason;
  ASSERT_EQ(volume->Check(), EFI_SUCCESS) << volume->LastError();
  const MdirListing mdir = Mdir(TheSampleDisk().image, partition_.firstLba * 512);
  size_t compared = 0;
  for (const MdirEntry &e : mdir.entries) {
    if (e.longName == "." || e.longName == "..") continue;
    std::vector<ProtocolEntry> unused;
    EFI_FILE_PROTOCOL *file = nullptr;
    const std::u16string path = Utf16(e.directory.substr(2) + "/" + e.shortName);  // "::/EFI" -> "/EFI/..."
    std::u16string backslashed = path;
    for (auto &c : backslashed)
      if (c == u'/') c = u'\\';
    // An alias opens the same file as the long name (aliases with code-page letters aside).
    if (std::any_of(e.shortName.begin(), e.shortName.end(),
                    [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
      continue;
    ASSERT_EQ(root_->Open(root_, &file, backslashed.data(), EFI_FILE_MODE_READ, 0), EFI_SUCCESS)
        << e.shortName;
    EFI_STATUS s;
    const std::vector<uint8_t> info = GetInfoBytes(file, EFI_FILE_INFO_ID, &s);
    ASSERT_EQ(s, EFI_SUCCESS);
    EXPECT_EQ(Utf8(reinterpret_cast<const char16_t *>(info.data() + SIZE_OF_EFI_FILE_INFO)), e.longName);
    file->Close(file);
    ++compared;
  }
  EXPECT_GT(compared, 40u);
}

TEST_P(FatAgainstMtools, FilesReadBackAsMcopyWroteThem) {
  for (const SampleFile &f : TheSampleDisk().files) {
    std::u16string path = u"\\" + Utf16(f.path);
    for (auto &c : path)
      if (c == u'/') c = u'\\';
    for (size_t chunk : {size_t{777}, size_t{4096}, size_t{1} << 20}) {
      std::vector<uint8_t> bytes;
      ASSERT_EQ(ReadWholeFile(root_, path, chunk, &bytes), EFI_SUCCESS) << f.path;
      EXPECT_EQ(bytes, f.bytes) << f.path << " in pieces of " << chunk;
    }
  }
}

TEST_P(FatAgainstMtools, NamesAreFoundInAnyCase) {
  const std::u16string names[] = {u"\\efi\\boot\\bootx64.efi",
                                  u"\\EFI\\UBUNTU\\SHIMX64.EFI",
                                  u"EFI\\Ubuntu\\..\\BOOT\\.\\BootX64.Efi",
                                  u"\\a long file name with spaces.TXT",
                                  u"\\GRÜSSE AUS KÖLN.TXT" /* ß does not fold to SS: not found */,
                                  u"\\GRÜßE AUS KÖLN.TXT"};
  const bool found[] = {true, true, true, true, false, true};
  for (size_t i = 0; i < std::size(names); ++i) {
    EFI_FILE_PROTOCOL *file = nullptr;
    std::u16string name = names[i];
    const EFI_STATUS s = root_->Open(root_, &file, name.data(), EFI_FILE_MODE_READ, 0);
    EXPECT_EQ(s, found[i] ? EFI_SUCCESS : EFI_NOT_FOUND) << Utf8(names[i]);
    if (s == EFI_SUCCESS) file->Close(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FatAgainstMtools, testing::Values(12, 16, 32),
                         [](const auto &info) { return "FAT" + std::to_string(info.param); });

}  // namespace
}  // namespace storage_test

namespace storage_test {
namespace {

// Long-name entries that do not belong to their short entry (a checksum or a sequence number
// wrong) leave the short name alone, in the reader as in mtools: both listings still agree.
TEST(OrphanedLongNames, AreDroppedAsMtoolsDropsThem) {
  Scratch scratch;
  const SampleDisk &sample = TheSampleDisk();
  const SamplePartition &part = sample.Fat(16);
  std::vector<uint8_t> image = ReadBytes(sample.image);
  // The long-name entry with the first characters of "A Long File Name With Spaces.txt": its
  // name begins at byte 1 of the entry.
  const std::u16string firstChars = u"A Lon";
  const auto *needle = reinterpret_cast<const uint8_t *>(firstChars.data());
  const auto at = std::search(image.begin() + static_cast<std::ptrdiff_t>(part.firstLba * 512), image.end(),
                              needle, needle + firstChars.size() * 2);
  ASSERT_NE(at, image.end());
  const size_t last = static_cast<size_t>(at - image.begin()) - 1;
  ASSERT_EQ(image[last] & 0x1F, 1) << "sequence 1 holds the first characters";
  image[last + 13] ^= 0x5A;  // its checksum no longer matches the others
  const std::string damaged = scratch.Path("orphaned.img");
  WriteBytes(damaged, image);

  sim::Platform platform;
  sim::storage::Disks disks(platform);
  const sim::storage::AttachResult r = disks.AttachDiskImageFile(damaged, SataDiskPath());
  ASSERT_TRUE(r) << r.error;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = FileSystemOf(platform, r.disk->partitions[part.number - 1].handle);
  ASSERT_NE(fs, nullptr);
  EFI_FILE_PROTOCOL *root = nullptr;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  const MdirListing mdir = Mdir(damaged, part.firstLba * 512);
  std::vector<ProtocolEntry> expected;
  for (const MdirEntry &e : mdir.entries)
    expected.push_back({e.directory, e.longName, e.isDirectory, e.size});
  const std::vector<ProtocolEntry> listed = WalkThroughProtocol(root);
  EXPECT_EQ(listed, expected);
  // The file is there under its alias only.
  const bool longNameListed = std::any_of(listed.begin(), listed.end(), [](const ProtocolEntry &e) {
    return e.name == "A Long File Name With Spaces.txt";
  });
  EXPECT_FALSE(longNameListed);
  root->Close(root);
}

}  // namespace
}  // namespace storage_test
