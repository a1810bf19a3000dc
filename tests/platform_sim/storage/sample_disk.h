// The disk most storage tests read: a GPT disk made by sgdisk with a FAT12, a FAT16 and a
// FAT32 partition (mkfs.vfat), each holding the same files (mcopy), and a Linux partition
// without a file system. Made once per test process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace storage_test {

struct SampleFile {
  std::string path;  // "EFI/BOOT/BOOTX64.EFI"
  std::vector<uint8_t> bytes;
};

struct SamplePartition {
  int number = 0;
  int fatBits = 0;  // 0: no file system
  uint64_t firstLba = 0, blockCount = 0;
};

struct SampleDisk {
  std::string image;
  std::string sourceDir;  // the files as mcopy took them
  std::vector<SampleFile> files;
  std::vector<SamplePartition> partitions;
  const SamplePartition &Fat(int bits) const;
};

const SampleDisk &TheSampleDisk();

}  // namespace storage_test
