// A FAT12/16/32 volume read as a firmware's file-system driver reads it, and no further: the
// stand-in for that driver in the simulated platform. Read-only. Every cluster number, chain and
// directory is checked against the volume before it is followed, so a damaged image ends in
// EFI_VOLUME_CORRUPTED with the reason, never in a loop or a read past the volume.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <utility>

#include "platform_sim/storage/fat_boot_sector.h"
#include "platform_sim/storage/file_tree.h"

namespace sim::storage {

// No directory holds more entries (FAT limits a directory to 65536 entries of 32 bytes).
inline constexpr UINT64 kMaxDirectoryBytes = 65536 * 32;
// Directory nesting followed by Check (deeper trees are refused as damaged).
inline constexpr size_t kMaxDirectoryDepth = 64;

class FatVolume : public FileTree {
 public:
  // The volume in the `size` bytes of `disk` from `offset`. EFI_UNSUPPORTED: not FAT;
  // EFI_VOLUME_CORRUPTED: a FAT boot sector whose geometry does not hold; `reason` says which.
  static std::unique_ptr<FatVolume> Mount(std::shared_ptr<const DiskBytes> disk, UINT64 offset, UINT64 size,
                                          EFI_STATUS *status, std::string *reason);

  const FatGeometry &Geometry() const { return geometry_; }
  const char *TypeName() const;  // "FAT12", "FAT16", "FAT32"

  // Walks every directory and every file's chain once: EFI_VOLUME_CORRUPTED with the reason in
  // LastError() when a chain loops, ends early, leaves the volume or is shared, or directories nest
  // in a loop.
  EFI_STATUS Check();

  FileTreeEntry Root() override;
  EFI_STATUS List(const FileTreeEntry &directory, std::vector<FileTreeEntry> *entries) override;
  EFI_STATUS Read(const FileTreeEntry &file, UINT64 offset, std::span<uint8_t> out) override;
  EFI_STATUS Facts(VolumeFacts *facts) override;

 private:
  FatVolume(std::shared_ptr<const DiskBytes> disk, UINT64 offset, const FatGeometry &geometry)
      : disk_(std::move(disk)), offset_(offset), geometry_(geometry) {}
  // Bytes of the volume; every caller stays within geometry_.volumeBytes, which Mount checked
  // against the disk.
  void ReadVolume(UINT64 at, std::span<uint8_t> out) const;
  UINT32 Next(UINT32 cluster) const;
  // The chain from `first`: `wanted` clusters exactly (a file), or up to its end when `wanted`
  // is 0 (a directory, at most `limit` clusters).
  EFI_STATUS Chain(UINT32 first, UINT64 wanted, UINT64 limit, const std::vector<UINT32> **chain);
  EFI_STATUS DirectoryChain(UINT32 first, const std::vector<UINT32> **chain);
  EFI_STATUS DirectoryBytes(const FileTreeEntry &directory, std::vector<uint8_t> *bytes);
  EFI_STATUS CheckDirectory(const FileTreeEntry &directory, size_t depth, std::vector<bool> *claimed);

  std::shared_ptr<const DiskBytes> disk_;
  UINT64 offset_ = 0;
  FatGeometry geometry_;
  std::map<std::pair<UINT32, UINT64>, std::vector<UINT32>> chains_;  // by first cluster and length asked
};

}  // namespace sim::storage
