// An image file as the checks read it: mapped, not copied, so that the driver hashes the file's
// own pages and a large image is in memory once (a copy into a buffer first would cost a pass
// over the image and its size again in memory). Read-only and populated at once: Security2
// only reads the buffer it is handed, and a writable private mapping would copy every page as
// it is populated.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sbcheck {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile &) = delete;
  ImageFile &operator=(const ImageFile &) = delete;

  // false with `error` ("cannot read PATH: ...") for anything but a regular file within the
  // image size limit; a file that cannot be mapped is read instead.
  bool Open(const std::string &path, std::string &error);
  std::span<const uint8_t> Bytes() const { return {data_, size_}; }

 private:
  void Close();

  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  std::vector<uint8_t> read_;  // when the file could not be mapped
};

}  // namespace sbcheck
