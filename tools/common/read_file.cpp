/*
 * Reads a whole regular file into memory, sizing the buffer from the open file and treating fewer
 * bytes than that as an error.
 */
#include "tools/common/read_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace tools {

bool ReadFile(const std::string &path, std::vector<uint8_t> &data, std::string &error) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  struct stat info;
  // Asking the open handle rather than the path makes the check apply to the very file that is
  // read.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "cannot read " + path + ": not a regular file";
    fclose(file);
    return false;
  }
  data.resize(static_cast<size_t>(info.st_size));
  size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), file);
  // ferror needs the stream, so the result is settled before fclose.
  bool ok = got == data.size() && !ferror(file);
  fclose(file);
  if (!ok) error = "cannot read " + path + ": short read";
  return ok;
}

}  // namespace tools
