/*
 * Answers reads of a disk's bytes from one of two sources: a read-only file mapping, or a map of
 * regions keyed by start offset with zeros between them. A read is checked against the disk size
 * first, then copied from the mapping if there is one, else pieced together from the regions.
 * Copies of a mapped disk share the mapping, and the last one to go unmaps it.
 */
#include "platform_sim/storage/disk_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sim::storage {

struct DiskBytes::Mapping {
  const uint8_t *bytes = nullptr;
  size_t size = 0;
  ~Mapping() {
    if (bytes != nullptr) munmap(const_cast<uint8_t *>(bytes), size);
  }
};

DiskBytes::DiskBytes(std::vector<uint8_t> image) : size_(image.size()) {
  if (!image.empty()) regions_.emplace(0, std::move(image));
}

bool DiskBytes::Read(uint64_t offset, std::span<uint8_t> out) const {
  // Compares with what is left after offset, since offset + out.size() could wrap.
  if (offset > size_ || out.size() > size_ - offset) return false;
  if (mapping_ != nullptr) {
    std::memcpy(out.data(), mapping_->bytes + offset, out.size());
    return true;
  }
  std::fill(out.begin(), out.end(), 0);
  const uint64_t end = offset + out.size();
  // The region before the first one past offset may reach into the range, so the walk starts
  // there. With regions 0..99 and 200..249, a read of 200 bytes at 50 copies 50..99 to the front
  // of out and 200..249 to out + 150; the 100 bytes between stay zero.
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
  if (mapping_ != nullptr || offset > size_ || bytes.size() > size_ - offset) return;
  regions_[offset] = std::move(bytes);
}

std::optional<DiskBytes> DiskBytes::MapFile(const std::string &path, std::string *error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot be opened";
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "is not a file";
    return std::nullopt;
  }
  // mmap refuses a length of zero, so an empty file gets its own error.
  if (st.st_size == 0) {
    close(fd);
    *error = "is empty";
    return std::nullopt;
  }
  auto mapping = std::make_shared<Mapping>();
  void *bytes = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping outlives the descriptor, so it is closed on success and failure alike.
  close(fd);
  if (bytes == MAP_FAILED) {
    *error = "cannot be mapped";
    return std::nullopt;
  }
  mapping->bytes = static_cast<const uint8_t *>(bytes);
  mapping->size = static_cast<size_t>(st.st_size);
  DiskBytes disk(static_cast<uint64_t>(st.st_size));
  disk.mapping_ = std::move(mapping);
  return disk;
}

}  // namespace sim::storage
