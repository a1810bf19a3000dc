/*
 * Gives a view of a file's bytes, from a read-only mapping where possible and from a buffer
 * otherwise. mapped_ records which of the two data_ points into, so that Close unmaps only a
 * mapping. A span from Bytes is valid until the next Open or the destructor.
 */
#include "tools/sbcheck/image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/common/read_file.h"

namespace sbcheck {

ImageFile::~ImageFile() {
  Close();
}

void ImageFile::Close() {
  if (mapped_) munmap(data_, size_);
  mapped_ = false;
  data_ = nullptr;
  size_ = 0;
  read_.clear();
}

bool ImageFile::Open(const std::string &path, std::string &error) {
  Close();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; S_ISREG then rules it out for
  // mapping.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  const bool regular = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                       static_cast<uint64_t>(info.st_size) <= tools::kImageFileLimit;
  if (regular) {
    void *at = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) {
      data_ = static_cast<uint8_t *>(at);
      size_ = static_cast<size_t>(info.st_size);
      mapped_ = true;
    }
  }
  // A mapping outlives its descriptor, so closing here suits both outcomes.
  if (fd >= 0) ::close(fd);
  if (mapped_) return true;
  // Empty files, files that cannot be mapped, and everything the reader refuses with its reason.
  if (!tools::ReadFile(path, read_, error)) return false;
  data_ = read_.data();
  size_ = read_.size();
  return true;
}

}  // namespace sbcheck
