// Disks as the platform's drivers would leave them: for images made by sgdisk and sfdisk, one
// Block I/O handle for the whole disk and one per partition, whose hard-drive nodes carry what the
// tools report (partition number, first block and size, unique GUID or MBR signature), whose
// reads return the image's bytes, and whose media refuses writes.
#include <gtest/gtest.h>

#include <cstring>

#include "disk_tools.h"
#include "platform_sim/boot/guid_util.h"
#include "platform_sim/storage/block_device.h"
#include "sample_disk.h"
#include "storage_test_util.h"

namespace storage_test {
namespace {

using sim::storage::AttachedVolume;

// The bytes are copied because a GUID inside a device path node need not be aligned. The braces
// are cut off to match the way sgdisk prints GUIDs.
std::string GuidText(const UINT8 *bytes) {
  EFI_GUID g;
  std::memcpy(&g, bytes, sizeof g);
  const std::string braced = sim::GuidToString(g);
  return braced.substr(1, braced.size() - 2);
}

// The last node of a path before its end node.
const UINT8 *LastNode(const sim::DevicePathBytes &path) {
  // Walks node by node, adding the little-endian length in bytes 2 and 3, until the end node 0x7F
  // 0xFF. The path has to contain that node, or the walk leaves the buffer; a path made of nothing
  // else gives null.
  const UINT8 *node = path.data(), *last = nullptr;
  while (!(node[0] == 0x7F && node[1] == 0xFF)) {
    last = node;
    node += node[2] | node[3] << 8;
  }
  return last;
}

// A failed lookup is recorded but does not stop the test, and the callers use the result without a
// check.
EFI_BLOCK_IO_PROTOCOL *BlockIoOf(sim::Platform &platform, EFI_HANDLE handle) {
  void *blockIo = nullptr;
  EXPECT_EQ(platform.Handles().HandleProtocol(handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &blockIo), EFI_SUCCESS);
  return static_cast<EFI_BLOCK_IO_PROTOCOL *>(blockIo);
}

// The misuse check in TearDown runs after each test of this fixture, so a test that passes its own
// checks still fails if the platform recorded a wrong call.
class DiskHandles : public testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(platform_.Misuse().Empty()) << platform_.Misuse().Text(); }
  sim::Platform platform_;
  // Built on platform_, so it has to be declared after it: members are constructed in order of
  // declaration and destroyed in reverse.
  sim::storage::Disks disks_{platform_};
};

// Compares three accounts of a partition: what the attach result says, what the protocols on its
// handle say, and what sgdisk prints for the same number.
TEST_F(DiskHandles, GptPartitionNodesCarryWhatSgdiskReports) {
  const SampleDisk &sample = TheSampleDisk();
  const sim::storage::AttachResult r = disks_.AttachDiskImageFile(sample.image, SataDiskPath());
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(GuidText(reinterpret_cast<const UINT8 *>(&r.disk->table.diskGuid)), SgdiskDiskGuid(sample.image));
  ASSERT_EQ(r.disk->partitions.size(), sample.partitions.size());
  for (const AttachedVolume &v : r.disk->partitions) {
    const SgdiskPartition tool = SgdiskInfo(sample.image, static_cast<int>(v.partition.number));
    SCOPED_TRACE("partition " + std::to_string(v.partition.number));
    // The disk's path, then one hard-drive node of 42 bytes.
    const sim::DevicePathBytes disk = SataDiskPath();
    // The new node goes in front of the disk's end node of 4 bytes, so the path grows by 42 bytes
    // and not by 46. For the same reason the comparison of the common part leaves out the last 4
    // bytes of the disk's path.
    ASSERT_EQ(v.path.size(), disk.size() + 42);
    EXPECT_TRUE(std::equal(disk.begin(), disk.end() - 4, v.path.begin()));
    const UINT8 *hd = LastNode(v.path);
    ASSERT_EQ(hd, v.path.data() + disk.size() - 4);
    HARDDRIVE_DEVICE_PATH node;
    // Copied out because nodes are packed end to end, with no regard for the alignment of their
    // 64-bit fields.
    std::memcpy(&node, hd, sizeof node);
    EXPECT_EQ(node.Header.Type, MEDIA_DEVICE_PATH);
    EXPECT_EQ(node.Header.SubType, MEDIA_HARDDRIVE_DP);
    EXPECT_EQ(node.PartitionNumber, v.partition.number);
    EXPECT_EQ(node.PartitionStart, tool.firstLba);
    // sgdisk's last sector belongs to the partition, hence the + 1: sectors 10240 to 10249 would
    // be 10 blocks.
    EXPECT_EQ(node.PartitionSize, tool.lastLba - tool.firstLba + 1);
    EXPECT_EQ(GuidText(node.Signature), tool.uniqueGuid);
    // In a hard-drive node, format 2 means GPT and signature type 2 means the signature is a GUID.
    EXPECT_EQ(node.MBRType, 2);
    EXPECT_EQ(node.SignatureType, 2);
    EXPECT_EQ(GuidText(reinterpret_cast<const UINT8 *>(&v.partition.typeGuid)), tool.typeGuid);
    // Narrows the name unit by unit, which is exact for ASCII names; others would not compare
    // equal to sgdisk's UTF-8.
    EXPECT_EQ(std::string(v.partition.name.begin(), v.partition.name.end()), tool.name);

    // The handle carries that path, Block I/O over the partition's blocks and, for FAT, a file system.
    void *installedPath = nullptr;
    ASSERT_EQ(platform_.Handles().HandleProtocol(v.handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &installedPath),
              EFI_SUCCESS);
    EXPECT_EQ(sim::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(installedPath)), v.path);
    const EFI_BLOCK_IO_MEDIA &media = *BlockIoOf(platform_, v.handle)->Media;
    EXPECT_TRUE(media.LogicalPartition);
    EXPECT_TRUE(media.ReadOnly);
    // Blocks are numbered from the partition's own start, so the last one is the count minus one,
    // with no + 1 here.
    EXPECT_EQ(media.LastBlock, tool.lastLba - tool.firstLba);
    // The sample's list is indexed from 0 and partition numbers start at 1.
    const bool fat = sample.partitions[v.partition.number - 1].fatBits != 0;
    EXPECT_EQ(FileSystemOf(platform_, v.handle) != nullptr, fat);
  }
  const EFI_BLOCK_IO_MEDIA &whole = *BlockIoOf(platform_, r.disk->whole.handle)->Media;
  EXPECT_FALSE(whole.LogicalPartition);
  // 50 MiB at 2048 blocks per MiB are 102400 blocks, the last being 102399.
  EXPECT_EQ(whole.LastBlock, 50 * 2048 - 1);
  EXPECT_EQ(FileSystemOf(platform_, r.disk->whole.handle), nullptr);
}

// Checks the translation from partition blocks to disk bytes at both ends of the partition, then
// the status returned for bad requests.
TEST_F(DiskHandles, PartitionReadsAreTheImagesBytesAndWritesAreRefused) {
  const SampleDisk &sample = TheSampleDisk();
  const std::vector<uint8_t> image = ReadBytes(sample.image);
  const sim::storage::AttachResult r = disks_.AttachDiskImage(image, SataDiskPath(), {.removable = true});
  ASSERT_TRUE(r) << r.error;
  const AttachedVolume &fat16 = r.disk->partitions[1];
  EFI_BLOCK_IO_PROTOCOL *io = BlockIoOf(platform_, fat16.handle);
  EXPECT_TRUE(io->Media->RemovableMedia);
  const UINT32 id = io->Media->MediaId;
  const UINT64 last = io->Media->LastBlock;
  // Filled with 0xCC so that a read which reports success but leaves the buffer untouched does not
  // pass by chance.
  std::vector<uint8_t> buffer(4 * 512, 0xCC);
  ASSERT_EQ(io->ReadBlocks(io, id, 0, buffer.size(), buffer.data()), EFI_SUCCESS);
  const size_t start = fat16.partition.startLba * 512;
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin() + start));
  // Four blocks from last - 3 end exactly at the last block, so a bound that is off by one fails
  // here.
  ASSERT_EQ(io->ReadBlocks(io, id, last - 3, buffer.size(), buffer.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin() + start + (last - 3) * 512));

  // Each error case breaks one rule while the other arguments stay valid: 511 bytes is one short
  // of a block, and 1024 bytes at the last block need one block too many. A read of zero bytes
  // succeeds even at last + 5, so the size is considered before the LBA.
  struct Case {
    const char *what;
    UINT32 mediaId;
    EFI_LBA lba;
    UINTN size;
    bool nullBuffer;
    EFI_STATUS expected;
  } cases[] = {
      {"another medium", id + 1, 0, 512, false, EFI_MEDIA_CHANGED},
      {"part of a block", id, 0, 511, false, EFI_BAD_BUFFER_SIZE},
      {"past the last block", id, last + 1, 512, false, EFI_INVALID_PARAMETER},
      {"running over the last block", id, last, 1024, false, EFI_INVALID_PARAMETER},
      {"no buffer", id, 0, 512, true, EFI_INVALID_PARAMETER},
      {"nothing to read", id, last + 5, 0, false, EFI_SUCCESS},
  };
  for (const Case &c : cases)
    EXPECT_EQ(io->ReadBlocks(io, c.mediaId, c.lba, c.size, c.nullBuffer ? nullptr : buffer.data()),
              c.expected)
        << c.what;
  EXPECT_EQ(io->WriteBlocks(io, id, 0, 512, buffer.data()), EFI_WRITE_PROTECTED);
  // Flushing has nothing to write on read-only media and succeeds, unlike the write above.
  EXPECT_EQ(io->FlushBlocks(io), EFI_SUCCESS);
}

// Builds a table with four primary slots, the last an extended partition around a logical one, and
// expects three partitions and one warning about the fourth. mkfs.vfat takes its offset in sectors
// but its size in KiB: 8192 KiB fill the 16384 sectors of partition 1, and 4096 KiB the 8192 of
// partition 2.
TEST_F(DiskHandles, MbrPartitionsCarryTheDiskSignature) {
  Scratch scratch;
  const std::string image = scratch.Path("mbr.img");
  // An EFI system partition, a FAT32-LBA partition and a Linux one; sfdisk writes the table.
  CommandResult r =
      Shell("truncate -s 40M " + Quote(image) + " && printf '" +
            "label: dos\\nlabel-id: 0x1234ABCD\\n"
            "start=2048, size=16384, type=ef\\n"
            "start=18432, size=8192, type=c, bootable\\n"
            "start=28672, size=4096, type=83\\n"
            "start=34816, size=8192, type=5\\nstart=36864, size=2048, type=83\\n' | sfdisk -q " +
            Quote(image) + " && mkfs.vfat -F 16 -s 1 --offset 2048 " + Quote(image) +
            " 8192 && mkfs.vfat -F 12 --offset 18432 " + Quote(image) + " 4096");
  ASSERT_EQ(r.status, 0) << r.out;
  const sim::storage::AttachResult a = disks_.AttachDiskImageFile(image, SataDiskPath(1));
  ASSERT_TRUE(a) << a.error;
  EXPECT_EQ(a.disk->table.scheme, sim::storage::PartitionScheme::Mbr);
  // What sfdisk reads back from its own table.
  const CommandResult dump = Shell("sfdisk -d " + Quote(image));
  ASSERT_EQ(dump.status, 0);
  ASSERT_EQ(a.disk->partitions.size(), 3u);
  // The third partition is never formatted, so no file system may be reported for it.
  const char *fileSystems[] = {"FAT16", "FAT12", ""};
  for (size_t i = 0; i < 3; ++i) {
    const AttachedVolume &v = a.disk->partitions[i];
    SCOPED_TRACE(i);
    HARDDRIVE_DEVICE_PATH node;
    std::memcpy(&node, LastNode(v.path), sizeof node);
    EXPECT_EQ(node.PartitionNumber, i + 1);
    // sfdisk pads its numbers to 12 columns, so 2048 is preceded by eight spaces. The whole text
    // is compared, start and size together, so that numbers from two different partitions cannot
    // satisfy the search.
    const std::string line = "start=" + std::string(12 - std::to_string(node.PartitionStart).size(), ' ') +
                             std::to_string(node.PartitionStart) +
                             ", size=" + std::string(12 - std::to_string(node.PartitionSize).size(), ' ') +
                             std::to_string(node.PartitionSize);
    EXPECT_NE(dump.out.find(line), std::string::npos) << line << "\n" << dump.out;
    // For an MBR disk the format is 1, and signature type 1 means the 32-bit disk signature.
    EXPECT_EQ(node.MBRType, 1);
    EXPECT_EQ(node.SignatureType, 1);
    // 0x1234ABCD in little-endian order. The initializer leaves the other 12 bytes zero, and the
    // comparison demands that of the node too.
    const UINT8 signature[16] = {0xCD, 0xAB, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(node.Signature, signature, 16), 0);
    EXPECT_EQ(v.fileSystem, fileSystems[i]);
  }
  EXPECT_TRUE(a.disk->partitions[1].partition.bootable);
  // The extended partition in slot 4 holds a logical one; neither is read.
  ASSERT_EQ(a.disk->warnings.size(), 1u);
  EXPECT_EQ(a.disk->warnings[0],
            "MBR: partition 4 is an extended partition: its logical partitions are not read");
}

// A disk without a partition table, like many USB sticks: the FAT volume starts at block 0, so the
// file system belongs on the handle of the whole disk and the partition list stays empty.
TEST_F(DiskHandles, AVolumeOverTheWholeDiskIsServedFromTheDiskHandle) {
  Scratch scratch;
  const std::string image = scratch.Path("stick.img");
  scratch.WriteFile("src/EFI/BOOT/BOOTX64.EFI", PatternBytes(1234, 9));
  CommandResult r = Shell("truncate -s 8M " + Quote(image) + " && mkfs.vfat -F 16 -s 1 -n STICK " +
                          Quote(image) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + Quote(image) + " " +
                          Quote(scratch.Path("src/EFI")) + " ::");
  ASSERT_EQ(r.status, 0) << r.out;
  const sim::storage::AttachResult a = disks_.AttachDiskImageFile(image, SataDiskPath(), {.removable = true});
  ASSERT_TRUE(a) << a.error;
  EXPECT_EQ(a.disk->table.scheme, sim::storage::PartitionScheme::None);
  EXPECT_TRUE(a.disk->partitions.empty());
  EXPECT_EQ(a.disk->whole.fileSystem, "FAT16");
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = FileSystemOf(platform_, a.disk->whole.handle);
  ASSERT_NE(fs, nullptr);
  EFI_FILE_PROTOCOL *root = nullptr;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(root, u"\\EFI\\BOOT\\BOOTX64.EFI", 4096, &bytes), EFI_SUCCESS);
  // The same size and seed reproduce the bytes written to the source file, so no copy has to be
  // kept.
  EXPECT_EQ(bytes, PatternBytes(1234, 9));
  root->Close(root);
}

TEST_F(DiskHandles, ALargeImageIsMappedAndItsFarPartitionRead) {
  // A 5 GiB sparse image whose partition starts past 4 GiB: byte offsets need 64 bits, and the
  // image is not read whole.
  Scratch scratch;
  const std::string image = scratch.Path("large.img");
  scratch.WriteFile("src/far.txt", PatternBytes(700, 11));
  // In 512-byte blocks: 9437184 * 512 = 4831838208 bytes, above the 4294967296 that 32 bits can
  // count. An offset cut to 32 bits would land 512 MiB into the image, where the sparse file holds
  // zeros.
  const uint64_t first = 9437184;  // 4.5 GiB
  // The volume is addressed in three units: sgdisk and mkfs.vfat take the start in sectors,
  // mkfs.vfat its size in KiB (16384 for 16 MiB), and mcopy the start in bytes.
  const CommandResult made = Shell(
      "truncate -s 5G " + Quote(image) + " && sgdisk -n 1:" + std::to_string(first) + ":+16M -t 1:ef00 " +
      Quote(image) + " >/dev/null && mkfs.vfat -F 16 -s 1 --offset " + std::to_string(first) + " " +
      Quote(image) + " 16384 >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mcopy -i " +
      Quote(image + "@@" + std::to_string(first * 512)) + " " + Quote(scratch.Path("src/far.txt")) + " ::");
  ASSERT_EQ(made.status, 0) << made.out;
  const sim::storage::AttachResult r = disks_.AttachDiskImageFile(image, SataDiskPath());
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(r.disk->partitions.size(), 1u);
  EXPECT_EQ(r.disk->partitions[0].partition.startLba, first);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = FileSystemOf(platform_, r.disk->partitions[0].handle);
  ASSERT_NE(fs, nullptr);
  EFI_FILE_PROTOCOL *root = nullptr;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(root, u"far.txt", 4096, &bytes), EFI_SUCCESS);
  EXPECT_EQ(bytes, PatternBytes(700, 11));
  root->Close(root);
}

TEST_F(DiskHandles, AnImageFileThatCannotBeUsedIsNamedWithTheReason) {
  Scratch scratch;
  scratch.WriteFile("empty.img", {});
  // The last case passes an empty name, so the path is the scratch folder itself: it exists but is
  // no regular file, which has to be told apart from a missing one.
  const struct {
    std::string path, error;
  } cases[] = {
      {scratch.Path("missing.img"), scratch.Path("missing.img") + ": cannot be opened"},
      {scratch.Path("empty.img"), scratch.Path("empty.img") + ": is empty"},
      {scratch.Path(""), scratch.Path("") + ": is not a file"},
  };
  for (const auto &c : cases) {
    const sim::storage::AttachResult r = disks_.AttachDiskImageFile(c.path, SataDiskPath());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error, c.error);
  }
  // Cut short of a whole block: refused by the partition-table reader, still naming the file.
  scratch.WriteFile("odd.img", PatternBytes(1000, 1));
  const sim::storage::AttachResult odd = disks_.AttachDiskImageFile(scratch.Path("odd.img"), SataDiskPath());
  EXPECT_EQ(odd.error,
            scratch.Path("odd.img") +
                ": partition table: a disk of 1000 bytes is not a whole number of 512-byte blocks (two "
                "at least)");
}

}  // namespace
}  // namespace storage_test
