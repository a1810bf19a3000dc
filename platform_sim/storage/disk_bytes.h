// The content of a simulated disk: a raw image held in memory, or a mostly empty disk whose few
// written regions (a synthesized partition table) are kept and whose other bytes read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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

  uint64_t Size() const { return size_; }
  // Copies `out.size()` bytes from `offset`; false (and nothing copied) when that runs past the end.
  bool Read(uint64_t offset, std::span<uint8_t> out) const;
  // Places `bytes` at `offset` (within the disk, clear of the regions already written).
  void Write(uint64_t offset, std::vector<uint8_t> bytes);

 private:
  uint64_t size_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> regions_;  // by start offset
};

// The whole file as bytes; `error` says why it cannot be read.
std::vector<uint8_t> ReadImageFile(const std::string &path, std::string *error);

}  // namespace sim::storage
