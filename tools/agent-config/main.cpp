// agent-config: the packaging tool of the flash agent. Shows or rewrites the members of
// TevoWinBiosFirmwareHeader and the "$PEHEADER$" group in a built FlashAgentX64.dll or
// FlashAgentIa32.dll, found by their markers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flash_agent/config_members.h"
#include "tools/common/command_line.h"
#include "tools/common/config_block_file.h"
#include "tools/common/output_file.h"
#include "tools/common/read_file.h"

namespace {
constexpr int kOk = 0, kRefused = 1, kBadInput = 2;

constexpr const char *kDescription =
    "The packaging tool of the flash agent. Finds the configuration block of a built flash\n"
    "agent DLL (x86-64 or IA-32) by its markers: TevoWinBiosFirmwareHeader between\n"
    "\"$MODIFYSIG$\" and \"$MODIFYSIGEND$\" (with its EndSentinel), and the variables of the\n"
    "\"$PEHEADER$\" ... \"$PEEND$\" group through their export names.\n";

constexpr const char *kExitStatus =
    "exit status: 0 done, 1 refused (markers or sentinel missing or duplicated, a signed file),\n"
    "2 bad usage, unknown member, a value that does not fit, or a file that cannot be read or written";

int Usage(const std::string &message) {
  std::cerr << "agent-config: " << message << " (see agent-config --help)\n";
  return kBadInput;
}

using tools::ReadFile;

std::string Hex(uint64_t value, int digits) {
  char text[24];
  snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

const char *MachineName(uint16_t machine) {
  return machine == 0x8664 ? "x64" : machine == 0x14C ? "ia32" : "other";
}

std::optional<ConfigBlockFile> Locate(const std::string &path, const std::vector<uint8_t> &file) {
  std::string refusal;
  std::optional<ConfigBlockFile> block = LocateConfigBlock(file, refusal);
  if (!block) std::cerr << "agent-config: refused: " << path << ": " << refusal << "\n";
  return block;
}

std::optional<Value> FindValue(const std::vector<uint8_t> &file, const ConfigBlockFile &block,
                               const char *name) {
  for (bool group : {false, true})
    for (const Value &v : Values(file, block, group))
      if (v.name == name) return v;
  return std::nullopt;
}

// "MM/DD/YYYY" naming a day that exists.
bool IsDate(const std::string &text) {
  if (text.size() != 10 || text[2] != '/' || text[5] != '/') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int month = std::stoi(text.substr(0, 2)), day = std::stoi(text.substr(3, 2)),
            year = std::stoi(text.substr(6, 4));
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// The rewritten configuration as the library will use it: what it would refuse at run time is
// refused here (false, with the reason printed); what is merely inconsistent is warned about.
bool CheckConsistency(const std::vector<uint8_t> &file, const ConfigBlockFile &block) {
  const std::optional<Value> flashSize = FindValue(file, block, "FLASH_SIZE"),
                             partSize = FindValue(file, block, "FlashPartSize");
  if (flashSize && partSize) {
    const uint64_t bios = ReadUnsigned(flashSize->bytes, flashSize->width),
                   part = ReadUnsigned(partSize->bytes, partSize->width);
    if (bios > part) {
      std::cerr << "agent-config: FLASH_SIZE " << Hex(bios, 0) << " is larger than FlashPartSize "
                << Hex(part, 0)
                << ": the library refuses to read back a BIOS region larger than the flash part\n";
      return false;
    }
  }
  if (const std::optional<Value> date = FindValue(file, block, "TVEX_date")) {
    const std::string text = ReadText(date->bytes, date->width);
    if (!IsDate(text))
      std::cerr << "agent-config: warning: TVEX_date \"" << text << "\" is not a date (MM/DD/YYYY)\n";
  }
  const std::optional<Value> model = FindValue(file, block, "ModelName"),
                             mb = FindValue(file, block, "TVEX_mb");
  if (model && mb) {
    const std::string modelText = ReadText(model->bytes, model->width),
                      mbText = ReadText(mb->bytes, mb->width);
    if (modelText != mbText)
      std::cerr << "agent-config: warning: ModelName \"" << modelText << "\" differs from TVEX_mb \""
                << mbText << "\"\n";
  }
  return true;
}

int Show(const std::string &path, bool json) {
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadFile(path, file, error)) {
    std::cerr << "agent-config: " << error << "\n";
    return kBadInput;
  }
  std::optional<ConfigBlockFile> block = Locate(path, file);
  if (!block) return kRefused;
  if (json) {
    nlohmann::ordered_json doc;
    doc["file"] = path;
    doc["machine"] = MachineName(block->pe.machine);
    doc["header_offset"] = block->header;
    const nlohmann::ordered_json values = ConfigBlockJson(file, *block);
    for (auto it = values.begin(); it != values.end(); ++it) doc[it.key()] = it.value();
    std::cout << doc.dump(2) << "\n";
    return kOk;
  }
  std::cout << path << ": " << MachineName(block->pe.machine) << ", TevoWinBiosFirmwareHeader at file offset "
            << Hex(block->header, 0) << "\n";
  const char *titles[2] = {"TevoWinBiosFirmwareHeader:", "$PEHEADER$ group:"};
  for (int g = 0; g < 2; ++g) {
    std::cout << titles[g] << "\n";
    for (const Value &v : Values(file, *block, g == 1)) {
      std::cout << "  " << v.name << " = ";
      if (v.kind == MemberKind::Text)
        std::cout << "\"" << ReadText(v.bytes, v.width) << "\"\n";
      else
        std::cout << Hex(ReadUnsigned(v.bytes, v.width), 2 * static_cast<int>(v.width)) << "\n";
    }
  }
  return kOk;
}

int Set(const std::string &path, const std::string &out, const std::vector<std::string> &assignments) {
  struct Write {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Every assignment is checked before the file is read, so bad input never costs a read.
  struct Pending {
    std::string name, value;
    const HeaderMember *header;
    const GroupMember *group;
  };
  std::vector<Pending> pending;
  std::set<std::string> seen;
  for (const std::string &a : assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return Usage("not MEMBER=VALUE: " + a);
    Pending p{a.substr(0, eq), a.substr(eq + 1), nullptr, nullptr};
    p.header = FindHeaderMember(p.name.c_str());
    p.group = p.header ? nullptr : FindGroupMember(p.name.c_str());
    if (!p.header && !p.group) return Usage("unknown member " + p.name);
    if (p.header && p.header->Fixed) return Usage("member " + p.name + " is fixed and cannot be rewritten");
    if (!seen.insert(p.name).second) return Usage("member " + p.name + " is given twice");
    MemberKind kind = p.header ? p.header->Kind : p.group->Kind;
    uint32_t width = p.header ? p.header->Width : p.group->Width;
    std::vector<uint8_t> bytes(width);
    EncodeStatus status = EncodeMemberText(kind, width, p.value.c_str(), bytes.data());
    if (status != EncodeStatus::Ok)
      return Usage("member " + p.name + ": \"" + p.value + "\" " + EncodeStatusText(status) + " (" +
                   std::to_string(width) + (kind == MemberKind::Text ? "-byte text)" : "-byte integer)"));
    pending.push_back(std::move(p));
  }
  if (pending.empty()) return Usage("set needs at least one MEMBER=VALUE");

  std::vector<uint8_t> file;
  std::string error;
  struct stat info;
  if (!ReadFile(path, file, error) || stat(path.c_str(), &info) != 0) {
    std::cerr << "agent-config: " << (error.empty() ? "cannot read " + path : error) << "\n";
    return kBadInput;
  }
  std::optional<ConfigBlockFile> block = Locate(path, file);
  if (!block) return kRefused;
  if (block->pe.hasCertificates) {
    std::cerr << "agent-config: refused: " << path << " is signed; rewriting it would break its signature\n";
    return kRefused;
  }
  for (const Pending &p : pending) {
    size_t offset = block->header + (p.header ? p.header->Offset : 0);
    uint32_t width = p.header ? p.header->Width : p.group->Width;
    MemberKind kind = p.header ? p.header->Kind : p.group->Kind;
    if (p.group) {
      for (const ConfigBlockFile::Placed &placed : block->group) {
        if (placed.member == p.group) offset = placed.offset;
      }
    }
    EncodeMemberText(kind, width, p.value.c_str(), file.data() + offset);
  }
  if (!CheckConsistency(file, *block)) return kBadInput;
  uint32_t oldChecksum = static_cast<uint32_t>(ReadUnsigned(file.data() + block->pe.checksumOffset, 4));
  if (oldChecksum != 0) {
    uint32_t checksum = PeChecksum(file, block->pe.checksumOffset);
    for (int i = 0; i < 4; ++i)
      file[block->pe.checksumOffset + i] = static_cast<uint8_t>(checksum >> (8 * i));
  }
  const std::optional<tools::OutputFile> output = tools::ResolveOutput(out, info.st_mode & 0777, error);
  if (!output || !tools::WriteWhole(*output, file, error)) {
    std::cerr << "agent-config: " << error << "\n";
    return kBadInput;
  }
  return kOk;
}
}  // namespace

int main(int argc, char **argv) {
  CLI::App app{kDescription, "agent-config"};
  tools::UseToolStyle(app);
  app.footer(kExitStatus);
  app.require_subcommand(0, 1);

  std::string showDll;
  bool showJson = false;
  CLI::App *show = app.add_subcommand("show", "prints every member and its value");
  show->footer(kExitStatus);
  show->add_option("DLL", showDll, "the flash agent DLL")->type_name("")->required();
  show->add_flag("--json", showJson, "print the members as JSON");

  std::string setDll, out;
  std::vector<std::string> assignments;
  CLI::App *set = app.add_subcommand("set", "writes a copy of DLL with the named members set");
  set->footer(std::string(
      "writes NEW.dll: a copy of DLL with the named members set (the PE checksum follows).\n"
      "Members are named as show prints them, e.g. ModelName=K7Q2RN, RegionTable[4].Size=0x1000,\n"
      "TVEX_hardware_compatible_version=0x80000002. Integers are decimal or 0x-hexadecimal and\n"
      "must fit the member; texts must leave room for their NUL. NEW.dll is written whole or\n"
      "not at all (a temporary file beside it, then renamed); NEW.dll may be DLL itself.\n"
      "A FLASH_SIZE above FlashPartSize, which the library refuses at run time, is refused; an\n"
      "impossible TVEX_date or a ModelName differing from TVEX_mb is warned about.\n"
      "NEW.dll must be absent or a regular file that is not read-only; an existing one keeps\n"
      "its mode, and through a symlink its target is rewritten.") + "\n\n" + kExitStatus);
  set->add_option("DLL", setDll, "the flash agent DLL")->type_name("")->required();
  set->add_option("ASSIGNMENTS", assignments, "the members to set")->type_name("MEMBER=VALUE");
  set->add_option("--out", out, "where the rewritten DLL goes")
      ->type_name("NEW.dll")
      ->required()
      ->check(tools::NonEmpty("a file"));

  if (std::optional<int> done = tools::ParseToolCommandLine(app, argc, argv, [&] {
        if (app.get_subcommands().empty()) throw CLI::RequiredError("a command (show or set)");
      }))
    return *done;
  if (show->parsed()) return Show(showDll, showJson);
  return Set(setDll, out, assignments);
}
