// Disk images made at test time by the tools users make them with (sgdisk, sfdisk, mkfs.vfat,
// mcopy), and what those tools say about them (sgdisk -i, sfdisk --json, mdir), for the storage
// tests to compare the simulated platform's reading with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace storage_test {

struct CommandResult {
  int status = -1;
  std::string out;  // standard output and error
};
CommandResult Shell(const std::string &command);
std::string Quote(const std::string &text);

// A folder of one test's files, removed when it goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  // Writes a file (folders on the way are made).
  void WriteFile(const std::string &name, const std::vector<uint8_t> &bytes) const;

 private:
  std::string dir_;
};

// Bytes that differ from file to file: content to compare after a read.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

std::vector<uint8_t> ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// A partition as `sgdisk -i N` reports it.
struct SgdiskPartition {
  std::string typeGuid, uniqueGuid, name;
  uint64_t firstLba = 0, lastLba = 0;
};
SgdiskPartition SgdiskInfo(const std::string &image, int number);
std::string SgdiskDiskGuid(const std::string &image);

// One entry of an `mdir -a -/` listing: the short name as mdir shows it ("BOOTX64.EFI", or
// "readme.txt" for a lower-case short name), the long name (the short one when there is none),
// the size (0 for directories).
struct MdirEntry {
  std::string directory;  // "::/EFI/BOOT"
  std::string shortName, longName;
  bool isDirectory = false;
  uint64_t size = 0;
};
struct MdirListing {
  std::string label;  // empty: "has no label"
  std::vector<MdirEntry> entries;
  uint64_t freeBytes = 0;
};
// The listing of the FAT volume at byte `offset` of `image`.
MdirListing Mdir(const std::string &image, uint64_t offset);

}  // namespace storage_test
