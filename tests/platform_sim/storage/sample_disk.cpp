/*
 * Builds the GPT disk image the tests share by running sgdisk, mkfs.vfat and mcopy through the
 * shell, and describes the result in a SampleDisk. The source files are written first, then the
 * image is partitioned, then each FAT partition is formatted and filled, since each step works on
 * what the one before left. The first call of TheSampleDisk does all this; later calls return the
 * same object, and the directory is deleted at process exit.
 */
#include "sample_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "disk_tools.h"

namespace storage_test {
namespace {

std::vector<SampleFile> MakeFiles() {
  std::vector<SampleFile> files = {
      {"EFI/BOOT/BOOTX64.EFI", PatternBytes(70000, 1)},   // many clusters, the last one partly used
      {"EFI/Ubuntu/shimx64.efi", PatternBytes(5000, 2)},  // a lower-case short name, no long name
      {"EFI/Ubuntu/grub.cfg", PatternBytes(300, 3)},
      {"A Long File Name With Spaces.txt", PatternBytes(512, 4)},  // exactly one cluster on FAT32 here
      {"readme.txt", PatternBytes(3, 5)},
      {"NOTES.txt", PatternBytes(7, 7)},  // short names whose extension alone, or base alone, is lower case
      {"info.TXT", PatternBytes(8, 8)},
      {"empty", {}},
      {"Grüße aus Köln.txt", PatternBytes(100, 6)},
  };
  // Enough long names that the directory needs several clusters.
  for (int i = 0; i < 40; ++i)
    files.push_back(
        {"many/file number " + std::to_string(i) + " with a long name.bin", PatternBytes(10 + i, 100 + i)});
  return files;
}

SampleDisk Make() {
  SampleDisk disk;
  // The pid keeps test processes running at the same time apart; remove_all clears what an earlier
  // process with the same pid left.
  const std::string dir = testing::TempDir() + "/storage_sample_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/src");
  // The atexit handler captures nothing, so the path must be static. The string is constructed
  // before the handler is registered and therefore still exists when it runs.
  static std::string removeAtExit;
  removeAtExit = dir;
  std::atexit([] { std::filesystem::remove_all(removeAtExit); });
  disk.sourceDir = dir + "/src";
  disk.files = MakeFiles();
  for (const SampleFile &f : disk.files) {
    std::filesystem::create_directories(std::filesystem::path(disk.sourceDir + "/" + f.path).parent_path());
    WriteBytes(disk.sourceDir + "/" + f.path, f.bytes);
  }
  disk.image = dir + "/disk.img";
  // FAT32 needs 65525 clusters: 512-byte clusters on 34 MiB.
  disk.partitions = {
      {1, 12, 2048, 4 * 2048}, {2, 16, 10240, 8 * 2048}, {3, 32, 26624, 34 * 2048}, {4, 0, 96256, 2048}};
  std::string sgdisk =
      "truncate -s 50M " + Quote(disk.image) + " && sgdisk -U 1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0";
  // Matched to disk.partitions by index, so both lists need the same length and order.
  const char *types[] = {"ef00", "0700", "0700", "8300"};
  for (size_t i = 0; i < disk.partitions.size(); ++i) {
    const SamplePartition &p = disk.partitions[i];
    // sgdisk takes an inclusive last sector: partition 1 ends at 2048 + 8192 - 1 = 10239, just
    // below partition 2 at 10240.
    sgdisk += " -n " + std::to_string(p.number) + ":" + std::to_string(p.firstLba) + ":" +
              std::to_string(p.firstLba + p.blockCount - 1) + " -t " + std::to_string(p.number) + ":" +
              types[i] + " -c " + std::to_string(p.number) + ":part" + std::to_string(p.number);
  }
  CommandResult r = Shell(sgdisk + " " + Quote(disk.image));
  EXPECT_EQ(r.status, 0) << r.out;
  for (const SamplePartition &p : disk.partitions) {
    if (p.fatBits == 0) continue;
    const std::string label = "FAT" + std::to_string(p.fatBits) + "VOL";
    // FAT12 holds at most 4084 clusters: 2 KiB ones on its 4 MiB.
    const std::string perCluster = p.fatBits == 12 ? "4" : "1";
    // --offset counts 512-byte sectors, but the size argument counts 1 KiB blocks: 8192 sectors
    // are passed as 4096.
    r = Shell("mkfs.vfat -F " + std::to_string(p.fatBits) + " -s " + perCluster + " -S 512 -n " + label +
              " -i 1234ABCD --offset " + std::to_string(p.firstLba) + " " + Quote(disk.image) + " " +
              std::to_string(p.blockCount / 2));
    EXPECT_EQ(r.status, 0) << r.out;
    // mtools wants the offset in bytes: 2048 * 512 = 1048576 for partition 1. After the cd, the
    // shell expands * to names relative to the source directory.
    r = Shell("cd " + Quote(disk.sourceDir) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " +
              Quote(disk.image + "@@" + std::to_string(p.firstLba * 512)) + " * ::");
    EXPECT_EQ(r.status, 0) << r.out;
  }
  return disk;
}

}  // namespace

// Without a match the last partition is returned, so the list must not be empty.
const SamplePartition &SampleDisk::Fat(int bits) const {
  for (const SamplePartition &p : partitions)
    if (p.fatBits == bits) return p;
  return partitions.back();
}

const SampleDisk &TheSampleDisk() {
  static const SampleDisk disk = Make();
  return disk;
}

}  // namespace storage_test
