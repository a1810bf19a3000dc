/*
 * Reads a directory of efivarfs-style files into variable records and writes records back in the
 * same layout. Reading lists and sorts the candidate files, then parses each one's name and
 * content. Writing first puts every file into a hidden stage directory inside the target, then
 * renames them into place, and last removes the files of variables that have gone. Problems that
 * stop either direction are raised as VarsDirError with the path in front.
 */
#include "tools/bootsim/efivarfs_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/bootsim/guid_text.h"

namespace bootsim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kGuidTextLength = 36;

// Being noreturn lets callers go on after a failed check without a branch, such as dereferencing
// the parsed GUID.
[[noreturn]] void Fail(const fs::path &file, const std::string &problem) {
  throw VarsDirError(file.string() + ": " + problem);
}

VariableRecord ReadVarFile(const fs::path &file) {
  const std::string name = file.filename().string();
  // The shortest name accepted is 38 characters: one for the variable, the dash and 36 of GUID.
  // The length test must come first, as the index of the dash would wrap around for a shorter
  // name. Counting from the end lets the variable name itself contain dashes.
  if (name.size() < kGuidTextLength + 2 || name[name.size() - kGuidTextLength - 1] != '-')
    Fail(file, "not a variable file (expected Name-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
  VariableRecord v;
  const auto guid = ParseGuid(name.substr(name.size() - kGuidTextLength));
  if (!guid) Fail(file, "the name does not end in a GUID");
  v.guid = *guid;
  v.name = name.substr(0, name.size() - kGuidTextLength - 1);
  if (!Utf8ToUtf16(v.name)) Fail(file, "the variable name is not valid UTF-8");
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file, "cannot be read");
  Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail(file, "cannot be read");
  if (content.size() < 4) Fail(file, "shorter than its 4 attribute bytes");
  // A UEFI variable with no data does not exist, so a file with attributes alone is refused.
  if (content.size() == 4) Fail(file, "has attributes but no data");
  // The bytes 07 00 00 00 give attributes 7: non-volatile, boot service and runtime access.
  v.value.attributes = ReadLe32(content, 0);
  v.value.data.assign(content.begin() + 4, content.end());
  return v;
}

// Writes and flushes one file; throws on any failure so the caller can abandon the stage.
void WriteFileDurably(const fs::path &file, const Bytes &content) {
  // O_EXCL refuses a file that is already there, so two records that map to one file name fail the
  // stage instead of one overwriting the other.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail(file, std::string("cannot be created: ") + std::strerror(errno));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may be partial, so the loop continues from the bytes done; a result of zero counts
    // as failure, since retrying it could loop forever.
    if (n <= 0) {
      // errno is saved because close may change it before the message is built.
      const int err = errno;
      ::close(fd);
      Fail(file, std::string("cannot be written: ") + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    Fail(file, std::string("cannot be flushed: ") + std::strerror(errno));
}

}  // namespace

std::string VarsFileName(const VariableRecord &v) {
  return v.name + "-" + FormatGuidLower(v.guid);
}

std::vector<VariableRecord> ReadVarsDir(const fs::path &dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw VarsDirError(dir.string() + ": not a directory");
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (it->is_directory(ec)) continue;
    files.push_back(it->path());
  }
  if (ec) throw VarsDirError(dir.string() + ": cannot be listed: " + ec.message());
  // Directory order is unspecified; sorting makes the result the same from run to run.
  std::sort(files.begin(), files.end());
  std::vector<VariableRecord> vars;
  for (const auto &f : files) vars.push_back(ReadVarFile(f));
  return vars;
}

void WriteVarsDir(const fs::path &dir, const std::vector<VariableRecord> &variables,
                  const std::vector<VariableRecord> &previous) {
  // The stage lies inside the target so that the renames stay on one file system. Its leading dot
  // makes ReadVarsDir skip one left behind by a killed run.
  const fs::path stage = dir / (".bootsim-stage-" + std::to_string(::getpid()));
  std::error_code ec;
  // create_directory returns false for an existing directory, so a leftover with the same process
  // id has to go first.
  fs::remove_all(stage, ec);
  if (!fs::create_directory(stage, ec))
    throw VarsDirError(stage.string() + ": cannot be created: " + ec.message());
  try {
    for (const auto &v : variables) {
      Bytes content;
      AppendLe(content, v.value.attributes, 4);
      content.insert(content.end(), v.value.data.begin(), v.value.data.end());
      WriteFileDurably(stage / VarsFileName(v), content);
    }
  } catch (...) {
    fs::remove_all(stage, ec);
    throw;
  }
  // Each rename replaces one file whole; nothing in `dir` changed before every file was staged.
  for (const auto &v : variables) {
    fs::rename(stage / VarsFileName(v), dir / VarsFileName(v), ec);
    if (ec) {
      fs::remove_all(stage, ec);
      throw VarsDirError((dir / VarsFileName(v)).string() + ": cannot be replaced: " + ec.message());
    }
  }
  fs::remove_all(stage, ec);
  // Old files go only after the new ones are in place. With A and B before and A and C now, B is
  // removed; a file in neither list is not touched.
  for (const auto &old : previous) {
    const bool kept = std::any_of(variables.begin(), variables.end(), [&](const VariableRecord &v) {
      return v.name == old.name && v.guid == old.guid;
    });
    if (!kept) fs::remove(dir / VarsFileName(old), ec);
  }
}

}  // namespace bootsim
