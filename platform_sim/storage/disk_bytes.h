// The content of a simulated disk: a raw image held in memory or mapped from its file (read
// only, so a disk of many GiB costs only what is read), or a mostly empty disk whose few written
// regions (a synthesized partition table) are kept and whose other bytes read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::storage {

class DiskBytes {
 public:
  // A disk of `size` bytes that reads as zero until regions are written into it.
  explicit DiskBytes(uint64_t size) : size_(size) {}
  // A raw image: the disk is exactly these bytes.
  explicit DiskBytes(std::vector<uint8_t> image);
  // A raw image file, mapped; nullopt with `error` set when it cannot be. The file must not be
  // shortened while the disk is in use.
  static std::optional<DiskBytes> MapFile(const std::string &path, std::string *error);

  uint64_t Size() const { return size_; }
  // Copies `out.size()` bytes from `offset`; false (and nothing copied) when that runs past the end.
  bool Read(uint64_t offset, std::span<uint8_t> out) const;
  // Places `bytes` at `offset` (within the disk, clear of the regions already written; not on a
  // mapped file).
  void Write(uint64_t offset, std::vector<uint8_t> bytes);

 private:
  struct Mapping;
  uint64_t size_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> regions_;  // by start offset
  std::shared_ptr<const Mapping> mapping_;
};

}  // namespace sim::storage
