// The file protocol's rules as a firmware's FAT driver keeps them, on a volume made by mkfs.vfat
// and mcopy: open modes on a write-protected volume, paths (absolute, relative, "." and ".."),
// positions, directory reads with a buffer too small, the information records, and calls on a
// handle that was closed.
#include <gtest/gtest.h>

#include <cstring>

#include "disk_tools.h"
#include "sample_disk.h"
#include "storage_test_util.h"

namespace storage_test {
namespace {

// Every test starts with the volume's root open in root_. Recorded misuse is not checked in
// TearDown, because ClosedHandlesAreRefusedAndReported provokes it; a test that expects none has
// to check for itself.
class FileProtocol : public testing::Test {
 protected:
  void SetUp() override {
    const SampleDisk &sample = TheSampleDisk();
    const sim::storage::AttachResult r = disks_.AttachDiskImageFile(sample.image, SataDiskPath());
    ASSERT_TRUE(r) << r.error;
    // Index 2 is the third partition, the volume whose label InformationOfTheVolume expects to be
    // FAT32VOL.
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = FileSystemOf(platform_, r.disk->partitions[2].handle);
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(fs->OpenVolume(fs, &root_), EFI_SUCCESS);
  }
  // TearDown runs even when an assertion in SetUp failed, and root_ is still null if that happened
  // before OpenVolume succeeded.
  void TearDown() override {
    if (root_ != nullptr) root_->Close(root_);
  }
  // The name is taken by value because the protocol's Open wants a pointer to non-const
  // characters. *file is cleared first, so callers can tell from a null pointer that a failed Open
  // stored no handle.
  EFI_STATUS Open(EFI_FILE_PROTOCOL *from, std::u16string name, EFI_FILE_PROTOCOL **file,
                  UINT64 mode = EFI_FILE_MODE_READ) {
    *file = nullptr;
    return from->Open(from, file, name.data(), mode, 0);
  }
  // Gets the name from the file information record, where it follows the fixed part and ends with
  // a zero. On failure it returns "?", which no FAT name can be, so a comparison with an expected
  // name fails too.
  std::u16string NameOf(EFI_FILE_PROTOCOL *file) {
    EFI_STATUS s;
    const std::vector<uint8_t> info = GetInfoBytes(file, EFI_FILE_INFO_ID, &s);
    EXPECT_EQ(s, EFI_SUCCESS);
    return s == EFI_SUCCESS
               ? std::u16string(reinterpret_cast<const char16_t *>(info.data() + SIZE_OF_EFI_FILE_INFO))
               : u"?";
  }

  sim::Platform platform_;
  sim::storage::Disks disks_{platform_};
  EFI_FILE_PROTOCOL *root_ = nullptr;
};

// The cases start from two handles, the root and the EFI directory, so relative paths can be told
// from absolute ones. efi has to stay open until the loop is done.
TEST_F(FileProtocol, OpenFollowsPathsAndRefusesWrites) {
  EFI_FILE_PROTOCOL *efi = nullptr;
  ASSERT_EQ(Open(root_, u"EFI", &efi), EFI_SUCCESS);
  // An empty name opens the directory it starts from, and doubled or trailing backslashes are
  // ignored. ".." in the root finds nothing. Read, read with write, and read with write and create
  // are the valid modes: the last two get EFI_WRITE_PROTECTED here, even for a file that does not
  // exist, while other combinations are EFI_INVALID_PARAMETER.
  struct Case {
    EFI_FILE_PROTOCOL *from;
    const char16_t *name;
    UINT64 mode;
    EFI_STATUS status;
    const char16_t *opened;  // the name GetInfo reports
  } cases[] = {
      {efi, u"BOOT\\BOOTX64.EFI", EFI_FILE_MODE_READ, EFI_SUCCESS, u"BOOTX64.EFI"},
      {efi, u"\\readme.txt", EFI_FILE_MODE_READ, EFI_SUCCESS, u"readme.txt"},
      {efi, u"..\\readme.txt", EFI_FILE_MODE_READ, EFI_SUCCESS, u"readme.txt"},
      {efi, u".\\Ubuntu\\\\grub.cfg", EFI_FILE_MODE_READ, EFI_SUCCESS, u"grub.cfg"},
      {efi, u"", EFI_FILE_MODE_READ, EFI_SUCCESS, u"EFI"},
      {efi, u"BOOT\\", EFI_FILE_MODE_READ, EFI_SUCCESS, u"BOOT"},
      {root_, u"\\", EFI_FILE_MODE_READ, EFI_SUCCESS, u""},
      {root_, u"..", EFI_FILE_MODE_READ, EFI_NOT_FOUND, nullptr},
      {root_, u"readme.txt\\x", EFI_FILE_MODE_READ, EFI_NOT_FOUND, nullptr},
      {root_, u"EFI\\BOOT\\BOOTIA32.EFI", EFI_FILE_MODE_READ, EFI_NOT_FOUND, nullptr},
      {root_, u"readme.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_WRITE_PROTECTED, nullptr},
      {root_, u"new.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
       EFI_WRITE_PROTECTED, nullptr},
      {root_, u"readme.txt", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER, nullptr},
      {root_, u"readme.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case &c : cases) {
    EFI_FILE_PROTOCOL *file = nullptr;
    EXPECT_EQ(Open(c.from, c.name, &file, c.mode), c.status) << Utf8(c.name);
    if (c.status != EFI_SUCCESS) {
      // Open() set the pointer to null beforehand, so this shows that the refused call left no
      // handle in it.
      EXPECT_EQ(file, nullptr);
      continue;
    }
    EXPECT_EQ(NameOf(file), c.opened) << Utf8(c.name);
    EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  }
  efi->Close(efi);
  EFI_FILE_PROTOCOL *file = nullptr;
  // Called directly and not through Open(), which writes to *file and so cannot take a null
  // pointer.
  EXPECT_EQ(root_->Open(root_, nullptr, const_cast<CHAR16 *>(u"x"), EFI_FILE_MODE_READ, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(root_->Open(root_, &file, nullptr, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(platform_.Misuse().Empty()) << platform_.Misuse().Text();
}

TEST_F(FileProtocol, PositionsAndReadsOfAFile) {
  // The expected bytes are those the sample disk was filled with, so the entry at index 0 must
  // stay the file opened below.
  const std::vector<uint8_t> expected = TheSampleDisk().files[0].bytes;  // BOOTX64.EFI
  EFI_FILE_PROTOCOL *file = nullptr;
  ASSERT_EQ(Open(root_, u"\\EFI\\BOOT\\BOOTX64.EFI", &file), EFI_SUCCESS);
  std::vector<uint8_t> buffer(1000);
  UINTN size = 0;
  UINT64 position = 0;
  // Reads from a position in the middle of a cluster, across clusters.
  ASSERT_EQ(file->SetPosition(file, 1000), EFI_SUCCESS);
  // Read takes the buffer's size in this variable and returns the bytes read in it, so it is set
  // again before each read. After the short read below it would otherwise offer only 10 bytes.
  size = buffer.size();
  ASSERT_EQ(file->Read(file, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 1000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + 1000));
  ASSERT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  // The position moves on by what was read: 1000 + 1000.
  EXPECT_EQ(position, 2000u);
  // The last bytes: a short read, then nothing.
  ASSERT_EQ(file->SetPosition(file, expected.size() - 10), EFI_SUCCESS);
  size = buffer.size();
  ASSERT_EQ(file->Read(file, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 10u);
  // Only the first 10 bytes are compared; the rest of the buffer was not part of this read.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, expected.end() - 10));
  size = buffer.size();
  // Exactly at the end a read succeeds with size 0, which is how a caller recognizes the end of a
  // file. One byte further on, below, it is an error.
  EXPECT_EQ(file->Read(file, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  // All ones is the end of the file; beyond the end, a read is a device error.
  ASSERT_EQ(file->SetPosition(file, ~0ULL), EFI_SUCCESS);
  ASSERT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  // GetPosition reports the real end and not the all-ones value that was set.
  EXPECT_EQ(position, expected.size());
  ASSERT_EQ(file->SetPosition(file, expected.size() + 1), EFI_SUCCESS);
  size = buffer.size();
  EXPECT_EQ(file->Read(file, &size, buffer.data()), EFI_DEVICE_ERROR);

  size = 4;
  EXPECT_EQ(file->Write(file, &size, buffer.data()), EFI_WRITE_PROTECTED);
  EFI_GUID infoType = EFI_FILE_INFO_ID;
  EXPECT_EQ(file->SetInfo(file, &infoType, 0, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(file->Flush(file), EFI_ACCESS_DENIED);

  EFI_STATUS s;
  const std::vector<uint8_t> info = GetInfoBytes(file, EFI_FILE_INFO_ID, &s);
  ASSERT_EQ(s, EFI_SUCCESS);
  const auto *record = reinterpret_cast<const EFI_FILE_INFO *>(info.data());
  // sizeof a literal includes its terminator: 11 characters and a zero make 24 bytes after the
  // fixed part.
  EXPECT_EQ(record->Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"BOOTX64.EFI"));
  EXPECT_EQ(record->FileSize, expected.size());
  // The size is rounded up to whole clusters of 512 bytes; 1000 bytes would occupy 1024.
  EXPECT_EQ(record->PhysicalSize, (expected.size() + 511) / 512 * 512);
  EXPECT_EQ(record->Attribute & EFI_FILE_DIRECTORY, 0u);
  // FAT counts years from 1980, so a date left at zero would fall below this bound. FAT's
  // modification time carries no time zone, hence the unspecified one.
  EXPECT_GE(record->ModificationTime.Year, 2024);
  EXPECT_EQ(record->ModificationTime.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  file->Close(file);
}

TEST_F(FileProtocol, DirectoryReadsOneRecordAtATime) {
  EFI_FILE_PROTOCOL *dir = nullptr;
  ASSERT_EQ(Open(root_, u"EFI\\Ubuntu", &dir), EFI_SUCCESS);
  const std::u16string names[] = {u".", u"..", u"grub.cfg", u"shimx64.efi"};
  // The second pass sees the same names only if SetPosition(0) at the end of the first one really
  // restarted the listing.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::u16string &name : names) {
      // The fixed part, then the name with its terminator at two bytes a character: 4 bytes more
      // for ".", 18 more for "grub.cfg".
      const UINTN needed = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2;
      std::vector<uint8_t> buffer(needed);
      // One byte short, the closest a buffer can come without being enough.
      UINTN size = needed - 1;
      ASSERT_EQ(dir->Read(dir, &size, buffer.data()), EFI_BUFFER_TOO_SMALL);
      EXPECT_EQ(size, needed);  // and the entry is not skipped
      // size already holds the needed value, stored by the refused call, so it is passed back
      // unchanged.
      ASSERT_EQ(dir->Read(dir, &size, buffer.data()), EFI_SUCCESS);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(buffer.data() + SIZE_OF_EFI_FILE_INFO)),
                name);
    }
    UINTN size = 100;
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(dir->Read(dir, &size, buffer.data()), EFI_SUCCESS);
    // Size 0 with EFI_SUCCESS marks the end of the listing, as it marks the end of a file.
    EXPECT_EQ(size, 0u);
    // Position 0 starts the listing again; other positions and GetPosition are not for directories.
    EXPECT_EQ(dir->SetPosition(dir, 1), EFI_UNSUPPORTED);
    UINT64 position;
    EXPECT_EQ(dir->GetPosition(dir, &position), EFI_UNSUPPORTED);
    ASSERT_EQ(dir->SetPosition(dir, 0), EFI_SUCCESS);
  }
  UINTN size = 4;
  // A directory answers EFI_UNSUPPORTED, where a file on the same volume answers
  // EFI_WRITE_PROTECTED.
  EXPECT_EQ(dir->Write(dir, &size, &size), EFI_UNSUPPORTED);
  dir->Close(dir);
}

TEST_F(FileProtocol, ClosedHandlesAreRefusedAndReported) {
  EFI_FILE_PROTOCOL *file = nullptr;
  ASSERT_EQ(Open(root_, u"readme.txt", &file), EFI_SUCCESS);
  // Delete closes the handle; nothing is deleted from a write-protected volume.
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE);
  // Delete on an open handle is a proper call, so its warning status leaves no misuse line. The
  // two calls below do.
  EXPECT_TRUE(platform_.Misuse().Empty());
  UINTN size = 1;
  uint8_t byte;
  // The call goes through the closed handle's own function pointers, so that memory has to stay
  // readable after the handle is closed.
  EXPECT_EQ(file->Read(file, &size, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(file->Close(file), EFI_INVALID_PARAMETER);
  // One line for each refused call, in the order they were made. This is an assertion because the
  // lines are indexed next.
  ASSERT_EQ(platform_.Misuse().Lines().size(), 2u);
  EXPECT_NE(platform_.Misuse().Lines()[0].find("EFI_FILE_PROTOCOL.Read"), std::string::npos);
  EXPECT_NE(platform_.Misuse().Lines()[1].find("EFI_FILE_PROTOCOL.Close"), std::string::npos);
  platform_.Misuse().Clear();
  // The file is still there.
  ASSERT_EQ(Open(root_, u"readme.txt", &file), EFI_SUCCESS);
  file->Close(file);
}

TEST_F(FileProtocol, InformationOfTheVolume) {
  EFI_STATUS s;
  UINTN size = 0;
  EFI_GUID unknown = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;  // not an information type
  // With size 0 and no buffer, a known type would be answered with EFI_BUFFER_TOO_SMALL; an
  // unknown one has to be refused for its type.
  EXPECT_EQ(root_->GetInfo(root_, &unknown, &size, nullptr), EFI_UNSUPPORTED);
  const std::vector<uint8_t> info = GetInfoBytes(root_, EFI_FILE_SYSTEM_INFO_ID, &s);
  ASSERT_EQ(s, EFI_SUCCESS);
  const auto *fs = reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(info.data());
  EXPECT_EQ(fs->Size, SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(u"FAT32VOL"));
  EXPECT_EQ(fs->BlockSize, 512u);  // the cluster size mkfs.vfat was given
  // 33u << 20 is 33 MiB, or 34,603,008 bytes. Only a lower bound is checked, not the exact size.
  EXPECT_GT(fs->VolumeSize, 33u << 20);
  EXPECT_LT(fs->FreeSpace, fs->VolumeSize);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(info.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)),
            u"FAT32VOL");
  // The root's own record: a directory without a name.
  const std::vector<uint8_t> rootInfo = GetInfoBytes(root_, EFI_FILE_INFO_ID, &s);
  ASSERT_EQ(s, EFI_SUCCESS);
  // The 2 bytes are the terminator of the empty name, which is present even when there is no name.
  EXPECT_EQ(rootInfo.size(), SIZE_OF_EFI_FILE_INFO + 2);
  EXPECT_NE(reinterpret_cast<const EFI_FILE_INFO *>(rootInfo.data())->Attribute & EFI_FILE_DIRECTORY, 0u);
}

}  // namespace
}  // namespace storage_test
