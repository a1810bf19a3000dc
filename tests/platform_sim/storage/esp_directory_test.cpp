// A host directory attached as an EFI system partition: its files through the file protocol, a
// partition table that sgdisk accepts on the synthesized disk, and refusals of what FAT could
// not hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "disk_tools.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "platform_sim/boot/guid_util.h"
#include "storage_test_util.h"

namespace storage_test {
namespace {

// Members are destroyed in reverse order, so disks_, which is built on platform_, goes before it.
// Keep platform_ declared first.
class EspDirectory : public testing::Test {
 protected:
  // Runs after every test here, so a test whose own expectations all hold still fails if the
  // platform recorded a misuse, and the record is printed.
  void TearDown() override { EXPECT_TRUE(platform_.Misuse().Empty()) << platform_.Misuse().Text(); }
  sim::Platform platform_;
  sim::storage::Disks disks_{platform_};
  Scratch scratch_;
};

TEST_F(EspDirectory, FilesAreServedWithTheirNamesInAnyCase) {
  // 9000 bytes read 1000 at a time are nine whole pieces; the 40 bytes of grub.cfg read 7 at a
  // time are five pieces and a remainder of 5. The empty startup.nsh covers a file of size 0 in
  // the listing.
  scratch_.WriteFile("esp/EFI/BOOT/BOOTX64.EFI", PatternBytes(9000, 1));
  scratch_.WriteFile("esp/EFI/debian/grub.cfg", PatternBytes(40, 2));
  scratch_.WriteFile("esp/startup.nsh", {});
  const sim::storage::AttachResult r = disks_.AttachEspDirectory(scratch_.Path("esp"), SataDiskPath());
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(r.disk->partitions.size(), 1u);
  const sim::storage::AttachedVolume &esp = r.disk->partitions[0];
  EXPECT_EQ(esp.fileSystem, "host directory");
  EXPECT_TRUE(esp.partition.IsEfiSystemPartition());

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = FileSystemOf(platform_, esp.handle);
  ASSERT_NE(fs, nullptr);
  EFI_FILE_PROTOCOL *root = nullptr;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadWholeFile(root, u"\\efi\\boot\\bootx64.efi", 1000, &bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes, PatternBytes(9000, 1));
  // A relative path this time, which enters debian, steps back to EFI and enters debian again in
  // another case.
  EXPECT_EQ(ReadWholeFile(root, u"EFI\\DEBIAN\\..\\debian\\GRUB.CFG", 7, &bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes, PatternBytes(40, 2));
  // Listed as FAT lists a subdirectory: dot entries first, then the names (sorted here).
  const std::vector<ProtocolEntry> expected = {
      {"::/", "EFI", true, 0},
      {"::/", "startup.nsh", false, 0},
      {"::/EFI", ".", true, 0},
      {"::/EFI", "..", true, 0},
      {"::/EFI", "BOOT", true, 0},
      {"::/EFI", "debian", true, 0},
      {"::/EFI/BOOT", ".", true, 0},
      {"::/EFI/BOOT", "..", true, 0},
      {"::/EFI/BOOT", "BOOTX64.EFI", false, 9000},
      {"::/EFI/debian", ".", true, 0},
      {"::/EFI/debian", "..", true, 0},
      {"::/EFI/debian", "grub.cfg", false, 40},
  };
  // The vectors are compared element by element, so the order of the entries counts as well as
  // their names, kinds and sizes.
  EXPECT_EQ(WalkThroughProtocol(root), expected);
  EFI_STATUS s;
  const std::vector<uint8_t> label = GetInfoBytes(root, EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &s);
  ASSERT_EQ(s, EFI_SUCCESS);
  // The label is read up to its terminating zero, so this also relies on the record ending in one.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(label.data())), u"ESP");
  root->Close(root);

  // The partition is found by its path, as LoadImage's search would find it.
  sim::DevicePathBytes path = esp.path;
  // LocateDevicePath moves the pointer it is given past the part it matched, so it gets a variable
  // of its own, pointing into the local copy of the path.
  EFI_DEVICE_PATH_PROTOCOL *remaining = sim::AsDevicePath(path);
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(platform_.Handles().LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &remaining, &found),
            EFI_SUCCESS);
  EXPECT_EQ(found, esp.handle);
}

TEST_F(EspDirectory, TheSynthesizedDiskCarriesATableSgdiskAccepts) {
  scratch_.WriteFile("esp/EFI/BOOT/BOOTX64.EFI", PatternBytes(100, 1));
  // The same directory is attached twice and only the disk path differs, so differing partition
  // nodes cannot come from differing content.
  const sim::storage::AttachResult first = disks_.AttachEspDirectory(scratch_.Path("esp"), SataDiskPath(0));
  const sim::storage::AttachResult second = disks_.AttachEspDirectory(scratch_.Path("esp"), SataDiskPath(1));
  ASSERT_TRUE(first && second);
  // Two disks, two partitions: their nodes differ, and do so the same way every run.
  EXPECT_NE(first.disk->partitions[0].path, second.disk->partitions[0].path);

  // The disk's table and backup, as Block I/O reads them, written where they lie in a sparse file.
  void *interface = nullptr;
  ASSERT_EQ(
      platform_.Handles().HandleProtocol(first.disk->whole.handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &interface),
      EFI_SUCCESS);
  auto *io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(interface);
  // LastBlock is the address of the last block, counted from 0, so the number of blocks is one
  // more.
  const UINT64 blocks = io->Media->LastBlock + 1;
  const std::string image = scratch_.Path("disk.img");
  // The backup table belongs in the last blocks of a disk, so the image needs the disk's full
  // length before sgdisk reads it. truncate gives it that length without writing data.
  ASSERT_EQ(Shell("truncate -s " + std::to_string(blocks * 512) + " " + Quote(image)).status, 0);
  // "r+b" keeps the length set by truncate; "wb" would cut the file back to nothing.
  FILE *out = std::fopen(image.c_str(), "r+b");
  ASSERT_NE(out, nullptr);
  // The front holds 34 blocks: the protective MBR, the header and 32 blocks of entries. The backup
  // has no MBR, so it is 33. On a disk of 1000 blocks the second read would start at 967 and end
  // with block 999.
  for (UINT64 lba : {UINT64{0}, blocks - 33}) {
    std::vector<uint8_t> table(34 * 512);
    const UINTN size = lba == 0 ? 34 * 512 : 33 * 512;
    ASSERT_EQ(io->ReadBlocks(io, io->Media->MediaId, lba, size, table.data()), EFI_SUCCESS);
    std::fseek(out, static_cast<long>(lba * 512), SEEK_SET);
    std::fwrite(table.data(), 1, size, out);
  }
  // Closing flushes what fwrite buffered; sgdisk, a separate process, would otherwise read an
  // incomplete table.
  std::fclose(out);
  const CommandResult verify = Shell("sgdisk -v " + Quote(image));
  EXPECT_NE(verify.out.find("No problems found"), std::string::npos) << verify.out;
  const SgdiskPartition p = SgdiskInfo(image, 1);
  const sim::storage::Partition &esp = first.disk->partitions[0].partition;
  EXPECT_EQ(p.typeGuid, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  const std::string unique = sim::GuidToString(esp.uniqueGuid);
  // GuidToString puts one character before the 36 of the GUID itself, and sgdisk's form has none,
  // so the comparison starts at index 1.
  EXPECT_EQ(p.uniqueGuid, unique.substr(1, 36));
  EXPECT_EQ(p.firstLba, esp.startLba);
  // sgdisk's last block is inclusive: a start of 2048 and a count of 100 would end at 2147.
  EXPECT_EQ(p.lastLba, esp.startLba + esp.blockCount - 1);
  HARDDRIVE_DEVICE_PATH node;
  const sim::DevicePathBytes &path = first.disk->partitions[0].path;
  // The hard drive node is the last one before the 4-byte end node, so it is found by counting
  // back from the end. It is copied out because its place in the byte vector need not be aligned.
  std::memcpy(&node, path.data() + path.size() - 4 - sizeof node, sizeof node);
  EXPECT_EQ(std::memcmp(node.Signature, &esp.uniqueGuid, 16), 0);
  EXPECT_EQ(node.PartitionStart, p.firstLba);
}

// A file every boot reads is kept after its first read; what the host does to it afterwards
// (another file put in its place, shortened, removed) is still what the next read sees.
TEST_F(EspDirectory, AKeptFileFollowsTheHost) {
  // A file that has not changed for long, as a built loader has not: the kind that is kept.
  const std::string settled = "/usr/share/common-licenses/GPL-3";
  // The file belongs to the host's installation and not to the test, so its absence skips the test
  // instead of failing it.
  if (!std::filesystem::is_regular_file(settled)) GTEST_SKIP() << settled << " is not there";
  const std::vector<uint8_t> original = ReadBytes(settled);
  const std::string loader = scratch_.Path("esp/EFI/BOOT/BOOTX64.EFI");
  scratch_.WriteFile("esp/EFI/placeholder", {});
  std::filesystem::create_directories(scratch_.Path("esp/EFI/BOOT"));
  std::filesystem::create_symlink(settled, loader);
  const sim::storage::AttachResult r = disks_.AttachEspDirectory(scratch_.Path("esp"), SataDiskPath());
  ASSERT_TRUE(r) << r.error;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = FileSystemOf(platform_, r.disk->partitions[0].handle);
  ASSERT_NE(fs, nullptr);
  EFI_FILE_PROTOCOL *root = nullptr;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  std::vector<uint8_t> bytes;
  // The second pass is the one that can be answered from what the first one kept.
  for (int boot = 0; boot < 2; ++boot) {
    ASSERT_EQ(ReadWholeFile(root, u"\\EFI\\BOOT\\BOOTX64.EFI", 4096, &bytes), EFI_SUCCESS);
    EXPECT_EQ(bytes, original) << "boot " << boot;
  }
  // The changes run in this order and build on each other: a regular file replaces the link, that
  // file is cut to half, then it is removed. The volume stays attached and root stays open
  // throughout.
  const struct {
    const char *what;
    std::function<void()> change;
    EFI_STATUS status;
    std::vector<uint8_t> bytes;
  } changes[] = {
      {"another file of the same size in its place",
       [&] {
         // Removing the path deletes the link and not its target. Without this step the write
         // would follow the link to the host's own file.
         std::filesystem::remove(loader);
         WriteBytes(loader, PatternBytes(original.size(), 7));
       },
       EFI_SUCCESS, PatternBytes(original.size(), 7)},
      {"shortened", [&] { WriteBytes(loader, PatternBytes(original.size() / 2, 7)); }, EFI_DEVICE_ERROR, {}},
      {"removed", [&] { std::filesystem::remove(loader); }, EFI_DEVICE_ERROR, {}},
  };
  for (const auto &c : changes) {
    c.change();
    // Emptied so that the bytes of an earlier read cannot satisfy the comparison.
    bytes.clear();
    EXPECT_EQ(ReadWholeFile(root, u"\\EFI\\BOOT\\BOOTX64.EFI", 4096, &bytes), c.status) << c.what;
    if (c.status == EFI_SUCCESS) EXPECT_EQ(bytes, c.bytes) << c.what;
  }
  root->Close(root);
}

TEST_F(EspDirectory, WhatFatCannotHoldIsRefused) {
  struct Case {
    const char *what;
    std::function<void(const Scratch &)> make;
    const char *refusal;  // in the reason
  } cases[] = {
      {"names differing in case",
       [](const Scratch &s) {
         // These are two files only on a host file system that distinguishes case.
         s.WriteFile("a/EFI/boot.efi", {1});
         s.WriteFile("a/EFI/BOOT.EFI", {2});
       },
       "FAT compares names without case"},
      {"a character FAT forbids", [](const Scratch &s) { s.WriteFile("a/what?.txt", {1}); },
       "a name FAT cannot hold"},
      {"a link to a directory",
       [](const Scratch &s) {
         // The link points at the directory that contains it, so following it would go through
         // EFI/loop/loop without end.
         s.WriteFile("a/EFI/x", {1});
         std::filesystem::create_directory_symlink(s.Path("a/EFI"), s.Path("a/EFI/loop"));
       },
       "a link to a directory (it could loop)"},
      {"not a directory", [](const Scratch &s) { s.WriteFile("a", {1}); }, "not a directory"},
  };
  for (const Case &c : cases) {
    // A new scratch directory for each case, since all of them build their tree under the same
    // name, "a".
    Scratch scratch;
    c.make(scratch);
    const sim::storage::AttachResult r = disks_.AttachEspDirectory(scratch.Path("a"), SataDiskPath());
    ASSERT_FALSE(r) << c.what;
    // Only a part of the reason is looked for, so its wording around that part may change.
    EXPECT_NE(r.error.find(c.refusal), std::string::npos) << c.what << ": " << r.error;
  }
  // A link to a file is followed.
  scratch_.WriteFile("target.efi", PatternBytes(10, 3));
  scratch_.WriteFile("esp/EFI/placeholder", {});
  // The target lies outside the attached directory. Only attaching is checked here;
  // AKeptFileFollowsTheHost reads through such a link.
  std::filesystem::create_symlink(scratch_.Path("target.efi"), scratch_.Path("esp/EFI/linked.efi"));
  const sim::storage::AttachResult r = disks_.AttachEspDirectory(scratch_.Path("esp"), SataDiskPath());
  ASSERT_TRUE(r) << r.error;
}

}  // namespace
}  // namespace storage_test
