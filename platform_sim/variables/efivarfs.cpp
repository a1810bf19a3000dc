#include "platform_sim/variables/efivarfs.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "platform_sim/variables/text.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kGuidTextSize = 36;
constexpr size_t kMaxFileNameBytes = 255;
constexpr const char *kTempPrefix = ".efivarfs-tmp-";

EfivarfsResult Fail(const fs::path &file, const std::string &reason) {
  return {false, file.string() + ": " + reason, 0};
}

struct ParsedName {
  std::u16string name;
  EFI_GUID guid;
};

std::optional<ParsedName> ParseFileName(const std::string &file_name) {
  if (file_name.size() < kGuidTextSize + 2 || file_name[file_name.size() - kGuidTextSize - 1] != '-')
    return std::nullopt;
  auto guid = ParseRegistryGuid(std::string_view(file_name).substr(file_name.size() - kGuidTextSize));
  if (!guid) return std::nullopt;
  auto name = Utf8ToUtf16(std::string_view(file_name).substr(0, file_name.size() - kGuidTextSize - 1));
  if (!name || name->empty() || name->find(u'\0') != std::u16string::npos) return std::nullopt;
  return ParsedName{std::move(*name), *guid};
}

const char *AttributeFault(UINT32 attributes) {
  if ((attributes & ~kVariableAttributeMask) != 0) return "attributes carry undefined bits";
  if ((attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0)
    return "attributes grant no access (neither boot-service nor runtime)";
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return "attributes give runtime access without boot-service access";
  return nullptr;
}

char HexDigit(unsigned v) {
  return "0123456789abcdef"[v & 15];
}

std::string AttributesText(UINT32 a) {
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += HexDigit(a >> shift);
  return text;
}

}  // namespace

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

EfivarfsResult ImportEfivarfs(VariableStore &store, const fs::path &dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Fail(dir, "not a directory");
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  if (ec) return Fail(dir, "cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end());

  std::vector<Variable> parsed;
  std::set<std::pair<std::u16string, std::string>> seen;
  for (const fs::path &file : files) {
    const std::string file_name = file.filename().string();
    if (file_name.front() == '.') continue;
    if (!fs::is_regular_file(file, ec)) return Fail(file, "not a regular file");
    auto name = ParseFileName(file_name);
    if (!name) return Fail(file, "file name is not <VariableName>-<guid>");
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail(file, "cannot be opened");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(file, "cannot be read");
    if (bytes.size() < 4) return Fail(file, "shorter than the 4-byte attribute header");
    if (bytes.size() == 4) return Fail(file, "holds attributes but no data (a variable cannot be empty)");
    UINT32 attributes = static_cast<UINT32>(bytes[0]) | static_cast<UINT32>(bytes[1]) << 8 |
                        static_cast<UINT32>(bytes[2]) << 16 | static_cast<UINT32>(bytes[3]) << 24;
    if (const char *fault = AttributeFault(attributes))
      return Fail(file, std::string(fault) + " (" + AttributesText(attributes) + ")");
    if (!seen.emplace(name->name, FormatGuidLower(name->guid)).second)
      return Fail(file, "names the same variable as another file");
    parsed.push_back({std::move(name->name), name->guid, attributes,
                      std::vector<uint8_t>(bytes.begin() + 4, bytes.end())});
  }
  for (Variable &v : parsed) {
    if (EFI_ERROR(store.Load(std::move(v)))) return Fail(dir, "the store refused a variable");
  }
  return {true, {}, parsed.size()};
}

EfivarfsResult ExportEfivarfs(const VariableStore &store, const fs::path &dir,
                              EfivarfsExportOptions options) {
  std::vector<std::pair<std::string, const Variable *>> files;
  for (const Variable &v : store.Variables()) {
    if (options.non_volatile_only && (v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    auto file = EfivarfsFileName(v.name, v.guid);
    if (!file) {
      std::string shown = Utf16ToUtf8(v.name).value_or("<not valid UTF-16>");
      return {false,
              "variable \"" + shown + "\" (" + FormatGuidLower(v.guid) + ") cannot be an efivarfs file name",
              0};
    }
    files.emplace_back(std::move(*file), &v);
  }

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(dir, "cannot be created: " + ec.message());
  for (const auto &[file_name, variable] : files) {
    const fs::path target = dir / file_name;
    const fs::path temp = dir / (kTempPrefix + file_name);
    std::vector<uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(variable->attributes >> (8 * i));
    bytes.insert(bytes.end(), variable->data.begin(), variable->data.end());
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) {
        fs::remove(temp, ec);
        return Fail(temp, "cannot be written");
      }
    }
    fs::rename(temp, target, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return Fail(target, "cannot be replaced: " + ec.message());
    }
  }

  if (options.remove_stale) {
    std::set<std::string> kept;
    for (const auto &entry : files) kept.insert(entry.first);
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file_name = it->path().filename().string();
      if (file_name.front() != '.' && it->is_regular_file() && ParseFileName(file_name) &&
          !kept.count(file_name))
        stale.push_back(it->path());
    }
    if (ec) return Fail(dir, "cannot be listed: " + ec.message());
    for (const fs::path &file : stale) {
      fs::remove(file, ec);
      if (ec) return Fail(file, "cannot be removed: " + ec.message());
    }
  }
  return {true, {}, files.size()};
}

}  // namespace sim
