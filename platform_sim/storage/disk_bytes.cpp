#include "platform_sim/storage/disk_bytes.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace sim::storage {

DiskBytes::DiskBytes(std::vector<uint8_t> image) : size_(image.size()) {
  if (!image.empty()) regions_.emplace(0, std::move(image));
}

bool DiskBytes::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) return false;
  std::fill(out.begin(), out.end(), 0);
  const uint64_t end = offset + out.size();
  auto it = regions_.upper_bound(offset);
  if (it != regions_.begin()) --it;
  for (; it != regions_.end() && it->first < end; ++it) {
    const uint64_t start = std::max(offset, it->first);
    const uint64_t stop = std::min(end, it->first + it->second.size());
    if (start >= stop) continue;
    std::memcpy(out.data() + (start - offset), it->second.data() + (start - it->first), stop - start);
  }
  return true;
}

void DiskBytes::Write(uint64_t offset, std::vector<uint8_t> bytes) {
  if (offset > size_ || bytes.size() > size_ - offset) return;
  regions_[offset] = std::move(bytes);
}

std::vector<uint8_t> ReadImageFile(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = "cannot be opened";
    return {};
  }
  const std::streamoff size = in.tellg();
  in.seekg(0);
  std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
  if (size < 0 || !in.read(reinterpret_cast<char *>(bytes.data()), size)) {
    *error = "cannot be read";
    return {};
  }
  if (bytes.empty()) *error = "is empty";
  return bytes;
}

}  // namespace sim::storage
