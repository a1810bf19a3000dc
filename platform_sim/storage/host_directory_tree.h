// A host directory served as a FAT EFI system partition would present it: names as FAT holds
// them (long names, compared case-insensitively), read-only. The tree is taken in when it is
// opened; a file's bytes are read from the host when asked for (and kept, so that a file read
// again by every boot costs a stat of the host file, not a read: the bytes are read again when
// the file's identity, size or change time on the host moved). What FAT could not hold (two
// names that differ only in case, characters FAT forbids, files of 4 GiB or more, special
// files, directory links that could loop) is refused when the tree is opened.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_sim/storage/file_tree.h"

namespace sim::storage {

class HostDirectoryTree : public FileTree {
 public:
  // The tree under `directory`; null with `error` set when it cannot be served.
  static std::unique_ptr<HostDirectoryTree> Open(const std::string &directory, std::u16string label,
                                                 std::string *error);

  // The bytes of the files, rounded up to whole clusters: what a FAT volume needs for data.
  UINT64 DataBytes() const;
  static constexpr UINT32 kClusterBytes = 4096;
  // The volume size reported through the file system (set by whoever builds the partition).
  void SetVolumeSize(UINT64 bytes) { volumeSize_ = bytes; }

  FileTreeEntry Root() override;
  EFI_STATUS List(const FileTreeEntry &directory, std::vector<FileTreeEntry> *entries) override;
  EFI_STATUS Read(const FileTreeEntry &file, UINT64 offset, std::span<uint8_t> out) override;
  EFI_STATUS Facts(VolumeFacts *facts) override;

 private:
  struct Node {
    std::string hostPath;
    FileTreeEntry entry;
    size_t parent = 0;
    std::vector<size_t> children;  // by name
  };
  // The bytes of a file as last read whole from the host, and what the host said of it then.
  struct KeptFile {
    bool kept = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};
    struct timespec modified {};
    std::vector<uint8_t> bytes;
  };
  // Files up to this size are kept; larger ones (kernels) are read each time.
  static constexpr UINT64 kMaxKeptBytes = 4ULL << 20;
  bool ReadKept(size_t index, UINT64 offset, std::span<uint8_t> out);
  HostDirectoryTree() = default;
  bool Scan(size_t index, size_t depth, std::string *error);
  FileTreeEntry EntryOf(size_t index, const std::u16string &name) const;

  std::vector<Node> nodes_;     // [0] is the root
  std::vector<KeptFile> kept_;  // by node; filled as files are read
  std::mutex keptLock_;         // the tree is shared by the platforms the disk is attached to
  std::u16string label_;
  UINT64 volumeSize_ = 0;
};

}  // namespace sim::storage
