// What the simple file system protocol serves: a read-only tree of directories and files, from
// a FAT volume or from a host directory. Every member reports a damaged tree by status
// (EFI_VOLUME_CORRUPTED, EFI_DEVICE_ERROR) and says why in LastError().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "firmware_support/uefi/protocols/file.h"

namespace sim::storage {

struct FileTreeEntry {
  std::u16string name;       // the long name, or the short name when there is no long one
  std::u16string shortName;  // the FAT 8.3 alias; empty when the tree has none
  UINT64 attribute = 0;      // EFI_FILE_* bits
  UINT64 size = 0;
  UINT64 physicalSize = 0;
  EFI_TIME created{}, accessed{}, modified{};
  UINT64 node = 0;  // the tree's own reference to the content

  bool IsDirectory() const { return (attribute & EFI_FILE_DIRECTORY) != 0; }
  // The name lookups match: the long name or the alias, in any case.
  bool Answers(std::u16string_view wanted) const;
};

struct VolumeFacts {
  std::u16string label;
  UINT64 volumeSize = 0;
  UINT64 freeSpace = 0;
  UINT32 blockSize = 0;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  virtual FileTreeEntry Root() = 0;
  // The entries of a directory in their stored order; a subdirectory's "." and ".." come first.
  virtual EFI_STATUS List(const FileTreeEntry &directory, std::vector<FileTreeEntry> *entries) = 0;
  // `out.size()` bytes of a file from `offset`; the caller keeps the range within the file's size.
  virtual EFI_STATUS Read(const FileTreeEntry &file, UINT64 offset, std::span<uint8_t> out) = 0;
  virtual EFI_STATUS Facts(VolumeFacts *facts) = 0;
  // Why the last member failed.
  const std::string &LastError() const { return lastError_; }

 protected:
  EFI_STATUS Fail(EFI_STATUS status, std::string why) {
    lastError_ = std::move(why);
    return status;
  }

 private:
  std::string lastError_;
};

}  // namespace sim::storage
