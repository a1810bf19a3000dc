#include "platform_sim/variables/efivarfs.h"

#include <fcntl.h>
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

constexpr size_t kGuidTextSize = 36;
constexpr size_t kMaxFileNameBytes = 255;
constexpr const char *kStagePrefix = ".efivarfs-stage-";
constexpr const char *kNotAVariableFile = "not a variable file: ";

EfivarfsResult Fail(const fs::path &file, const std::string &reason) {
  return {false, file.string() + ": " + reason, 0};
}

const char *AttributeFault(UINT32 attributes) {
  if ((attributes & ~kVariableAttributeMask) != 0) return "attributes carry undefined bits";
  if ((attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0)
    return "attributes grant no access (neither boot-service nor runtime)";
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return "attributes give runtime access without boot-service access";
  return nullptr;
}

std::string AttributesText(UINT32 a) {
  std::string text = "0x";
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
  return "variable \"" + Utf16ToUtf8(v.name).value_or("<not valid UTF-16>") + "\" (" +
         FormatGuidLower(v.guid) + ")";
}

std::string ErrnoText(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Creates `file` (which must not exist), writes `content` and flushes it to storage.
std::string WriteFileDurably(const fs::path &file, const std::vector<uint8_t> &content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoText("cannot be created");
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      std::string error = ErrnoText("cannot be written");
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    std::string error = ErrnoText("cannot be flushed");
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return ErrnoText("cannot be closed");
  return {};
}

void SyncDirectory(const fs::path &dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool Hidden(const fs::path &entry) {
  const std::string name = entry.filename().string();
  return name.empty() || name.front() == '.';
}

struct ParsedName {
  std::u16string name;
  EFI_GUID guid;
};

// The variable a file name names; nullopt with the reason in `error` when it names none.
std::optional<ParsedName> ParseFileName(std::string_view file_name, std::string &error) {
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
  if (!EfivarfsFileName(*name, *guid)) {
    error = std::string(kNotAVariableFile) +
            "the file name cannot name a variable (empty, '/', NUL, leading '.' or longer than 255 bytes)";
    return std::nullopt;
  }
  return ParsedName{std::move(*name), *guid};
}

}  // namespace

EfivarfsFile ParseEfivarfsFile(std::string_view file_name, std::span<const uint8_t> content) {
  EfivarfsFile file;
  auto name = ParseFileName(file_name, file.error);
  if (!name) return file;
  if (content.size() < 4) {
    file.error = "shorter than its 4-byte attribute header";
    return file;
  }
  Variable v{std::move(name->name), name->guid,
             static_cast<UINT32>(content[0]) | static_cast<UINT32>(content[1]) << 8 |
                 static_cast<UINT32>(content[2]) << 16 | static_cast<UINT32>(content[3]) << 24,
             std::vector<uint8_t>(content.begin() + 4, content.end())};
  file.error = ContentFault(v);
  if (file.error.empty()) file.variable = std::move(v);
  return file;
}

std::optional<std::string> EfivarfsFileName(std::u16string_view name, const EFI_GUID &guid) {
  if (name.empty() || name.front() == u'.') return std::nullopt;
  if (name.find(u'/') != std::u16string_view::npos || name.find(u'\0') != std::u16string_view::npos)
    return std::nullopt;
  auto utf8 = Utf16ToUtf8(name);
  if (!utf8) return std::nullopt;
  std::string file = *utf8 + "-" + FormatGuidLower(guid);
  if (file.size() > kMaxFileNameBytes) return std::nullopt;
  return file;
}

std::vector<uint8_t> EfivarfsFileContent(const Variable &variable) {
  std::vector<uint8_t> bytes(4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(variable.attributes >> (8 * i));
  bytes.insert(bytes.end(), variable.data.begin(), variable.data.end());
  return bytes;
}

EfivarfsDirectory ReadEfivarfs(const fs::path &dir) {
  auto refuse = [](const fs::path &file, const std::string &reason) {
    return EfivarfsDirectory{false, file.string() + ": " + reason, {}};
  };
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return refuse(dir, "not a directory");
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (Hidden(it->path())) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    files.push_back(it->path());
  }
  if (ec) return refuse(dir, "cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end());

  EfivarfsDirectory result;
  std::map<std::pair<std::u16string, std::string>, fs::path> seen;
  for (const fs::path &file : files) {
    // Checked before opening: a FIFO or device would block or never end.
    if (!fs::is_regular_file(file, ec)) return refuse(file, "not a regular file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return refuse(file, "cannot be opened");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return refuse(file, "cannot be read");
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

EfivarfsResult ImportEfivarfs(VariableStore &store, const fs::path &dir) {
  EfivarfsDirectory read = ReadEfivarfs(dir);
  if (!read.ok) return {false, std::move(read.error), 0};
  for (Variable &v : read.variables) {
    std::string shown = Shown(v);
    if (EFI_ERROR(store.Load(std::move(v)))) return Fail(dir, "the store refused " + shown);
  }
  return {true, {}, read.variables.size()};
}

EfivarfsResult WriteEfivarfs(std::span<const Variable> variables, const fs::path &dir,
                             EfivarfsExportOptions options) {
  // Everything that can be refused is refused here, before the directory is touched.
  std::vector<std::pair<std::string, const Variable *>> files;
  std::set<std::string> names;
  std::error_code ec;
  for (const Variable &v : variables) {
    if (options.non_volatile_only && (v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    auto file = EfivarfsFileName(v.name, v.guid);
    if (!file) return {false, Shown(v) + " cannot be an efivarfs file name", 0};
    if (std::string fault = ContentFault(v); !fault.empty())
      return {false, Shown(v) + " cannot be written: its file would be refused: " + fault, 0};
    if (!names.insert(*file).second) return {false, Shown(v) + " is to be written twice", 0};
    const fs::path target = dir / *file;
    if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_regular_file(fs::symlink_status(target, ec)))
      return Fail(target, "is in the way: not a regular file");
    files.emplace_back(std::move(*file), &v);
  }

  fs::create_directories(dir, ec);
  if (ec) return Fail(dir, "cannot be created: " + ec.message());
  const fs::path stage = dir / (kStagePrefix + std::to_string(::getpid()));
  fs::remove_all(stage, ec);
  if (!fs::create_directory(stage, ec)) return Fail(stage, "cannot be created: " + ec.message());
  auto abandon = [&](const fs::path &file, const std::string &reason) {
    std::error_code ignored;
    fs::remove_all(stage, ignored);
    return Fail(file, reason);
  };
  for (const auto &[file_name, variable] : files) {
    if (std::string error = WriteFileDurably(stage / file_name, EfivarfsFileContent(*variable));
        !error.empty())
      return abandon(stage / file_name, error + "; nothing was changed in " + dir.string());
  }
  // Each rename replaces one file whole; nothing in `dir` changed before every file was staged.
  for (const auto &entry : files) {
    fs::rename(stage / entry.first, dir / entry.first, ec);
    if (ec) return abandon(dir / entry.first, "cannot be replaced: " + ec.message());
  }
  fs::remove_all(stage, ec);
  SyncDirectory(dir);

  if (options.remove_stale) {
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path &file = it->path();
      std::error_code type_ec;
      if (Hidden(file) || !it->is_regular_file(type_ec) || names.count(file.filename().string())) continue;
      // Only files a read takes for variables; anything else is not ours to remove.
      std::string ignored;
      if (ParseFileName(file.filename().string(), ignored)) stale.push_back(file);
    }
    if (ec) return Fail(dir, "cannot be listed: " + ec.message());
    for (const fs::path &file : stale) {
      fs::remove(file, ec);
      if (ec) return Fail(file, "cannot be removed: " + ec.message());
    }
  }
  return {true, {}, files.size()};
}

EfivarfsResult ExportEfivarfs(const VariableStore &store, const fs::path &dir,
                              EfivarfsExportOptions options) {
  return WriteEfivarfs(store.Variables(), dir, options);
}

}  // namespace sim
