/*
 * Replaces a file as a whole, so that readers see the old or the new content and never a mixture.
 * ResolveOutput runs first and settles the real path and mode; WriteWhole then fills a temporary
 * file and renames it over that path. NewFileMode supplies a mode for a path that does not exist
 * yet.
 */
#include "tools/common/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

std::optional<OutputFile> ResolveOutput(const std::string &out, mode_t absentMode, std::string &error) {
  struct stat link;
  // lstat looks at the link itself, so a dangling symlink is not mistaken for an absent path.
  if (lstat(out.c_str(), &link) != 0) {
    if (errno == ENOENT) return OutputFile{out, absentMode};
    error = "cannot write " + out + ": " + strerror(errno);
    return std::nullopt;
  }
  std::string path = out;
  if (S_ISLNK(link.st_mode)) {
    char *target = realpath(out.c_str(), nullptr);
    if (target == nullptr) {
      error = "cannot write " + out + ": a symlink whose target cannot be resolved: " + strerror(errno);
      return std::nullopt;
    }
    // Renaming onto the link would replace the link, so the target's path is used.
    path = target;
    free(target);
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = "cannot write " + out + ": " + strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error =
        "cannot write " + out + ": not a regular file (only a regular file or an absent path is replaced)";
    return std::nullopt;
  }
  // Root may write anything: the mode bits say the file is meant to stay as it is.
  if ((info.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
    error = "cannot write " + out + ": the file is read-only";
    return std::nullopt;
  }
  // Keeps the permission, set-ID and sticky bits and drops the file type.
  return OutputFile{path, info.st_mode & 07777};
}

bool WriteWhole(const OutputFile &out, const std::vector<uint8_t> &data, std::string &error) {
  const std::string &path = out.path;
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file with owner-only access, so the mode is set here; syncing before the
  // rename keeps a crash from exposing incomplete data.
  bool ok = done == data.size() && fchmod(fd, out.mode) == 0 && fsync(fd) == 0;
  // Saved now because close and unlink may overwrite errno.
  int savedErrno = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    unlink(name.data());
    error = "cannot write " + path + ": " + strerror(savedErrno);
    return false;
  }
  // The rename itself is made durable with the directory that holds it.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    // The result is not checked: the new file is already in place.
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

mode_t NewFileMode() {
  // The mask can be read only by setting it, so it is 0 for the whole process until restored; a
  // mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace tools
