#include "platform_sim/machine/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

const char *KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string LimitText(uint64_t limit) {
  return std::to_string(limit) + " bytes";
}

// Reads `fd` to its end into `data`. The size a file reports is not trusted (pseudo-files report
// 0 or grow): reading stops one byte past the limit.
bool ReadToEnd(int fd, const std::string &shown, std::vector<uint8_t> &data, std::string &error,
               uint64_t limit) {
  data.clear();
  uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + shown + ": " + strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (data.size() + static_cast<size_t>(n) > limit) {
      error = "cannot read " + shown + ": larger than " + LimitText(limit) + ", the limit for this input";
      data.clear();
      return false;
    }
    data.insert(data.end(), buffer, buffer + n);
  }
}

}  // namespace

bool ReadFile(const std::string &path, std::vector<uint8_t> &data, std::string &error, uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    error = "cannot read " + path + ": " + strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "cannot read " + path + ": " + KindOf(info.st_mode) + ", not a regular file";
    ::close(fd);
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) > limit) {
    error = "cannot read " + path + ": " + std::to_string(info.st_size) + " bytes, larger than " +
            LimitText(limit) + ", the limit for this input";
    ::close(fd);
    return false;
  }
  // Room for what the file says it holds: a large image grown by doubling would be in memory
  // twice while it is copied into the larger buffer.
  data.clear();
  data.reserve(static_cast<size_t>(info.st_size));
  const bool ok = ReadToEnd(fd, path, data, error, limit);
  ::close(fd);
  return ok;
}

bool ReadStandardInput(std::vector<uint8_t> &data, std::string &error, uint64_t limit) {
  return ReadToEnd(STDIN_FILENO, "standard input", data, error, limit);
}

}  // namespace sim
