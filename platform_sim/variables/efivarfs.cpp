/*
 * Converts variables to and from efivarfs files, which hold four attribute bytes followed by the
 * data. Reading lists a directory, parses each file shaped like a variable and refuses the whole
 * directory at the first bad one; an import then loads the result into a store. Writing checks the
 * whole set first, builds a complete new directory beside the target and swaps the two in one
 * step. Both directions share the file name and content checks, so what is written can be read
 * back. Failures are returned as text in the result.
 */
#include "platform_sim/variables/efivarfs.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "platform_sim/variables/text.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// 32 hexadecimal digits and four hyphens.
constexpr size_t kGuidTextSize = 36;
// Counted in UTF-8 bytes, not characters. The hyphen and GUID take 37, which leaves 218 for the
// variable name.
constexpr size_t kMaxFileNameBytes = 255;
// StagePath and RemoveStaleStages both build names from this; if they disagreed, abandoned stages
// would never be found.
constexpr const char *kStageInfix = ".stage-";
// statfs f_type of a live efivarfs mount (linux/magic.h).
constexpr long kEfivarfsMagic = 0xde5e81e4;
// No variable comes near this; a larger file is not one.
constexpr size_t kMaxVariableFileBytes = 16u << 20;
constexpr const char *kNotAVariableFile = "not a variable file: ";

EfivarfsResult Fail(const fs::path &file, const std::string &reason) {
  return {false, file.string() + ": " + reason, 0};
}

const char *AttributeFault(UINT32 attributes) {
  if ((attributes & ~kVariableAttributeMask) != 0) return "attributes carry undefined bits";
  if ((attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0)
    return "attributes grant no access (neither boot-service nor runtime)";
  // At least one access bit is set by now, so this catches runtime access on its own.
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return "attributes give runtime access without boot-service access";
  return nullptr;
}

std::string AttributesText(UINT32 a) {
  std::string text = "0x";
  // Always eight digits, highest first: 7 is shown as 0x00000007.
  for (int shift = 28; shift >= 0; shift -= 4) text += "0123456789abcdef"[(a >> shift) & 15];
  return text;
}

// Why `v` could not be read back from its file; empty when it could.
std::string ContentFault(const Variable &v) {
  if (v.data.empty()) return "has attributes but no data (a variable cannot be empty)";
  if (const char *fault = AttributeFault(v.attributes))
    return std::string(fault) + " (" + AttributesText(v.attributes) + ")";
  return {};
}

std::string Shown(const Variable &v) {
  // A name that cannot be converted still has to appear in a report, hence the substitute text.
  return "variable \"" + Utf16ToUtf8(v.name).value_or("<not valid UTF-16>") + "\" (" +
         FormatGuidLower(v.guid) + ")";
}

// Reads errno, so it must be called before anything that may change it, close() included. That is
// why callers build the text first and close afterwards.
std::string ErrnoText(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Creates `file` (which must not exist), writes `content` and flushes it to storage.
std::string WriteFileDurably(const fs::path &file, const std::vector<uint8_t> &content) {
  // O_EXCL turns an existing name into an error instead of opening that file for overwriting.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoText("cannot be created");
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress sets no errno, and retrying it could loop forever, so it is
      // reported as an I/O error.
      if (n == 0) errno = EIO;
      std::string error = ErrnoText("cannot be written");
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  // The contents must reach storage before the directory swap; otherwise a crash after the swap
  // could leave new names with missing data.
  if (::fsync(fd) != 0) {
    std::string error = ErrnoText("cannot be flushed");
    ::close(fd);
    return error;
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return ErrnoText("cannot be closed");
  return {};
}

// Flushes the directory's entries, which flushing the files themselves does not cover. Best
// effort: a failure is not reported.
void SyncDirectory(const fs::path &dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A variable name with a leading dot is refused by EfivarfsFileName, so passing over such entries
// loses no variable.
bool Hidden(const fs::path &entry) {
  const std::string name = entry.filename().string();
  return name.empty() || name.front() == '.';
}

struct ParsedName {
  std::u16string name;
  EFI_GUID guid;
};

// Whether a file name has the shape of a variable file, "<something>-<guid>": files of other
// names are not variables at all and are skipped, while a file of this shape must be one.
bool NamedLikeAVariable(std::string_view file_name) {
  // Requires one byte less than ParseFileName does. A bare "-<guid>" therefore counts as shaped
  // like a variable and is then refused for its empty name, rather than skipped.
  if (file_name.size() < kGuidTextSize + 1 || file_name[file_name.size() - kGuidTextSize - 1] != '-')
    return false;
  return ParseRegistryGuid(file_name.substr(file_name.size() - kGuidTextSize)).has_value();
}

// Reads a variable file without blocking on what is not a regular file, within the limit.
std::string ReadVariableFile(const fs::path &file, std::vector<uint8_t> &bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrnoText("cannot be opened");
  struct stat info;
  // Checks the open descriptor rather than the path, so the file tested is the very one that is
  // read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  bytes.clear();
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = ErrnoText("cannot be read");
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    // The limit applies to bytes actually read, so a file that grows meanwhile is caught as well.
    // Exactly 16 MiB is still accepted.
    if (bytes.size() + static_cast<size_t>(n) > kMaxVariableFileBytes) {
      ::close(fd);
      return "larger than " + std::to_string(kMaxVariableFileBytes) + " bytes, more than any variable";
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return {};
}

// The variable a file name names; nullopt with the reason in `error` when it names none.
std::optional<ParsedName> ParseFileName(std::string_view file_name, std::string &error) {
  // The GUID is measured from the end, so the variable name may itself contain hyphens.
  // "Boot0000-<guid>" has 45 bytes: the separator is at index 45 - 36 - 1 = 8, and the first 8
  // bytes are the name.
  if (file_name.size() < kGuidTextSize + 2 || file_name[file_name.size() - kGuidTextSize - 1] != '-') {
    error = std::string(kNotAVariableFile) + "the file name is not <VariableName>-<guid>";
    return std::nullopt;
  }
  auto guid = ParseRegistryGuid(file_name.substr(file_name.size() - kGuidTextSize));
  if (!guid) {
    error = std::string(kNotAVariableFile) + "the file name does not end in a GUID";
    return std::nullopt;
  }
  auto name = Utf8ToUtf16(file_name.substr(0, file_name.size() - kGuidTextSize - 1));
  if (!name) {
    error = std::string(kNotAVariableFile) + "the variable name in the file name is not valid UTF-8";
    return std::nullopt;
  }
  // Applies the writer's own rules, so a name accepted here can also be written out again.
  if (!EfivarfsFileName(*name, *guid)) {
    error = std::string(kNotAVariableFile) +
            "the file name cannot name a variable (empty, '/', NUL, leading '.' or longer than 255 bytes)";
    return std::nullopt;
  }
  return ParsedName{std::move(*name), *guid};
}

}  // namespace

// Exactly one of `variable` and `error` is filled in on return. A file holding only the four
// header bytes is refused by ContentFault for having no data.
EfivarfsFile ParseEfivarfsFile(std::string_view file_name, std::span<const uint8_t> content) {
  EfivarfsFile file;
  auto name = ParseFileName(file_name, file.error);
  if (!name) return file;
  if (content.size() < 4) {
    file.error = "shorter than its 4-byte attribute header";
    return file;
  }
  // The attributes are stored low byte first: 07 00 00 00 41 gives attributes 7 and the single
  // data byte 0x41.
  Variable v{std::move(name->name), name->guid,
             static_cast<UINT32>(content[0]) | static_cast<UINT32>(content[1]) << 8 |
                 static_cast<UINT32>(content[2]) << 16 | static_cast<UINT32>(content[3]) << 24,
             std::vector<uint8_t>(content.begin() + 4, content.end())};
  file.error = ContentFault(v);
  if (file.error.empty()) file.variable = std::move(v);
  return file;
}

std::optional<std::string> EfivarfsFileName(std::u16string_view name, const EFI_GUID &guid) {
  // A leading dot would make the file hidden, and reading the directory back would silently pass
  // over it.
  if (name.empty() || name.front() == u'.') return std::nullopt;
  // A slash would split the name into path components, and a NUL would cut it short when passed to
  // the system as a C string.
  if (name.find(u'/') != std::u16string_view::npos || name.find(u'\0') != std::u16string_view::npos)
    return std::nullopt;
  auto utf8 = Utf16ToUtf8(name);
  if (!utf8) return std::nullopt;
  std::string file = *utf8 + "-" + FormatGuidLower(guid);
  // Measured after the conversion, because one UTF-16 unit can take up to three UTF-8 bytes.
  if (file.size() > kMaxFileNameBytes) return std::nullopt;
  return file;
}

std::vector<uint8_t> EfivarfsFileContent(const Variable &variable) {
  std::vector<uint8_t> bytes(4);
  // Shifting fixes the byte order whatever the host's: attributes 7 become 07 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(variable.attributes >> (8 * i));
  bytes.insert(bytes.end(), variable.data.begin(), variable.data.end());
  return bytes;
}

EfivarfsDirectory ReadEfivarfs(const fs::path &dir) {
  auto refuse = [](const fs::path &file, const std::string &reason) {
    return EfivarfsDirectory{false, file.string() + ": " + reason, {}, {}};
  };
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return refuse(dir, "not a directory");
  EfivarfsDirectory result;
  std::vector<fs::path> files;
  // An error ends the loop, and `ec` is tested after it, so a partial listing is not taken for a
  // complete one. The entry's type query has its own error code and so cannot end the listing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (Hidden(it->path())) continue;
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (it->is_directory(type_ec) || !NamedLikeAVariable(name)) {
      result.skipped.push_back(name);
      continue;
    }
    files.push_back(it->path());
  }
  if (ec) return refuse(dir, "cannot be listed: " + ec.message());
  // Sorting makes the order of the variables, and which bad file is reported first, independent of
  // the order in which the file system lists them.
  std::sort(files.begin(), files.end());
  std::sort(result.skipped.begin(), result.skipped.end());

  // Keyed by the parsed name and reformatted GUID rather than by the file name, so two spellings
  // that parse to the same variable collide.
  std::map<std::pair<std::u16string, std::string>, fs::path> seen;
  for (const fs::path &file : files) {
    std::vector<uint8_t> bytes;
    if (std::string error = ReadVariableFile(file, bytes); !error.empty()) return refuse(file, error);
    EfivarfsFile parsed = ParseEfivarfsFile(file.filename().string(), bytes);
    if (!parsed.variable) return refuse(file, parsed.error);
    auto [other, fresh] =
        seen.emplace(std::pair(parsed.variable->name, FormatGuidLower(parsed.variable->guid)), file);
    if (!fresh)
      return refuse(file,
                    "names the same variable as another file (" + other->second.filename().string() + ")");
    result.variables.push_back(std::move(*parsed.variable));
  }
  return result;
}

// Nothing is loaded unless the whole directory could be read. If the store then refuses a
// variable, the loop stops there and the earlier loads are not undone.
EfivarfsResult ImportEfivarfs(VariableStore &store, const fs::path &dir) {
  EfivarfsDirectory read = ReadEfivarfs(dir);
  if (!read.ok) return {false, std::move(read.error), 0};
  for (Variable &v : read.variables) {
    // Built before the move below, after which the name may be gone.
    std::string shown = Shown(v);
    if (EFI_ERROR(store.Load(std::move(v)))) return Fail(dir, "the store refused " + shown);
  }
  return {true, {}, read.variables.size()};
}

std::string EfivarfsWriteTargetFault(const fs::path &dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return "not a directory";
  // A directory that does not exist yet is on no file system, so its parent is asked instead. A
  // bare relative name has an empty parent, meaning the current directory.
  fs::path probe = fs::exists(status) ? dir : dir.parent_path();
  if (probe.empty()) probe = ".";
  struct statfs info;
  if (::statfs(probe.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kEfivarfsMagic)
    return "is on a live efivarfs mount: the firmware's own variables are changed one at a time "
           "(efivar, efibootmgr), not replaced as a directory";
  return {};
}

namespace {

// ".<name>.stage-<pid>" beside `dir`.
fs::path StagePath(const fs::path &dir, pid_t pid) {
  // Being a sibling keeps the stage on the parent's file system, which the later rename needs. For
  // /a/vars and process 42 this is /a/.vars.stage-42.
  return dir.parent_path() / ("." + dir.filename().string() + kStageInfix + std::to_string(pid));
}

// Removes the stages that writes to `dir` killed before they finished left behind, once their
// process is gone (a live one may still be writing its own).
void RemoveStaleStages(const fs::path &dir) {
  const std::string prefix = "." + dir.filename().string() + kStageInfix;
  fs::path parent = dir.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // At most nine digits keeps the number within pid_t, as 999999999 is below 2^31. Names with
    // anything else after the prefix are left alone.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only tests whether the process exists; a failure other than ESRCH, such as a lack
    // of permission, means it does. A stage with our own number is a leftover, since this runs
    // before the current write creates its stage, and it would make that mkdir fail.
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) stale.push_back(it->path());
  }
  // Removal waits until the listing is done, so the directory is not changed while it is being
  // iterated.
  for (const fs::path &stage : stale) fs::remove_all(stage, ec);
}

}  // namespace

EfivarfsResult WriteEfivarfs(std::span<const Variable> variables, const fs::path &requested_dir,
                             EfivarfsExportOptions options) {
  std::error_code ec;
  // Through a symlink, the directory it names is what is replaced.
  fs::path dir = requested_dir;
  if (fs::is_symlink(fs::symlink_status(dir, ec))) {
    dir = fs::canonical(dir, ec);
    if (ec) return Fail(requested_dir, "a symlink whose target cannot be resolved: " + ec.message());
  }
  dir = fs::absolute(dir, ec).lexically_normal();
  // A trailing slash leaves an empty last component: "/a/vars/" becomes "/a/vars". The stage name
  // is built from that component.
  if (dir.filename().empty()) dir = dir.parent_path();
  if (std::string fault = EfivarfsWriteTargetFault(dir); !fault.empty()) return Fail(requested_dir, fault);

  // Everything that can be refused is refused here, before anything is touched.
  std::vector<std::pair<std::string, const Variable *>> files;
  std::set<std::string> names;
  for (const Variable &v : variables) {
    if (options.non_volatile_only && (v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    auto file = EfivarfsFileName(v.name, v.guid);
    if (!file) return {false, Shown(v) + " cannot be an efivarfs file name", 0};
    if (std::string fault = ContentFault(v); !fault.empty())
      return {false, Shown(v) + " cannot be written: its file would be refused: " + fault, 0};
    // Two variables with the same file name would otherwise collide halfway through filling the
    // stage.
    if (!names.insert(*file).second) return {false, Shown(v) + " is to be written twice", 0};
    const fs::path target = dir / *file;
    // The status is taken without following links, so a symlink under this name is also in the
    // way.
    if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_regular_file(fs::symlink_status(target, ec)))
      return Fail(target, "is in the way: not a regular file");
    files.emplace_back(std::move(*file), &v);
  }
  // The entries of the old directory the new one keeps: all but the variable files rewritten
  // (and, with remove_stale, the other variable files).
  const bool exists = fs::is_directory(dir, ec);
  std::vector<std::string> kept;
  mode_t mode = 0755;
  if (exists) {
    struct stat info;
    // The replacement directory takes over the old one's permission bits; 0755 applies only when
    // there was none.
    if (::stat(dir.c_str(), &info) == 0) mode = info.st_mode & 07777;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const fs::file_status status = it->symlink_status(ec);
      if (names.count(name)) continue;
      // Kept entries are carried over as hard links, which cannot be made to directories. A
      // symlink to a directory is not caught here, because its own status is what was read.
      if (fs::is_directory(status))
        return Fail(it->path(),
                    "a subdirectory, which a write replacing the whole directory at once "
                    "cannot carry over; move it elsewhere");
      std::string ignored;
      // Even with remove_stale, hidden entries, non-regular files and files whose names do not
      // parse as a variable's are kept.
      if (options.remove_stale && !Hidden(it->path()) && fs::is_regular_file(status) &&
          ParseFileName(name, ignored))
        continue;
      kept.push_back(name);
    }
    if (ec) return Fail(dir, "cannot be listed: " + ec.message());
  } else {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return Fail(dir.parent_path(), "cannot be created: " + ec.message());
  }

  RemoveStaleStages(dir);
  const fs::path stage = StagePath(dir, ::getpid());
  // Only the owner can get in while the stage is being filled; the final mode is set afterwards.
  if (::mkdir(stage.c_str(), 0700) != 0) return Fail(stage, ErrnoText("cannot be created"));
  // The reason text is built before this runs, so removing the stage cannot disturb the errno it
  // reports.
  auto abandon = [&](const fs::path &file, const std::string &reason) {
    std::error_code ignored;
    fs::remove_all(stage, ignored);
    return Fail(file, reason + "; nothing was changed in " + dir.string());
  };
  for (const auto &[file_name, variable] : files) {
    if (std::string error = WriteFileDurably(stage / file_name, EfivarfsFileContent(*variable));
        !error.empty())
      return abandon(stage / file_name, error);
  }
  for (const std::string &name : kept) {
    // A hard link keeps the same file, with its contents, owner and mode, and leaves the old
    // directory untouched if the write is abandoned. With flags 0 a symlink is linked itself, not
    // its target.
    if (::linkat(AT_FDCWD, (dir / name).c_str(), AT_FDCWD, (stage / name).c_str(), 0) != 0)
      return abandon(dir / name, ErrnoText("cannot be carried over"));
  }
  // Done once the stage is full, as a mode without write permission could block creating files in
  // it. Unlike mkdir, chmod is not subject to the umask.
  if (::chmod(stage.c_str(), mode) != 0) return abandon(stage, ErrnoText("cannot take the directory's mode"));
  SyncDirectory(stage);

  // The one step that changes what `dir` holds: before it the old set, after it the new one.
  const int swapped = exists ? ::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE)
                             : ::rename(stage.c_str(), dir.c_str());
  // The exchange needs both directories to exist, hence the plain rename for a new one. Where the
  // file system does not support exchanging, the write ends here with the old set intact.
  if (swapped != 0) return abandon(dir, ErrnoText("cannot be replaced"));
  // Both names live in the parent, so flushing it is what makes the swap itself durable.
  SyncDirectory(dir.parent_path());
  // The stage now holds the old directory; a kill before it is gone leaves it to the next write.
  fs::remove_all(stage, ec);
  // Counts the variables written, not the entries carried over.
  return {true, {}, files.size()};
}

EfivarfsResult ExportEfivarfs(const VariableStore &store, const fs::path &dir,
                              EfivarfsExportOptions options) {
  return WriteEfivarfs(store.Variables(), dir, options);
}

}  // namespace sim
