// devpath: the text of a device path, or the contents of an EFI_LOAD_OPTION, through the
// firmware's own DevicePathToText.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/pool.h"
#include "tools/common/read_file.h"
#include "tools/devpath/boot_variables.h"
#include "tools/devpath/host_pool.h"
#include "tools/devpath/load_option.h"
#include "tools/devpath/path_check.h"
#include "tools/devpath/text_utf.h"

namespace {

// Exit statuses: 1 (refused) has no use here, every failure is bad usage or input.
constexpr int kOk = 0;
constexpr int kBadInput = 2;

const char kUsage[] =
    "usage: devpath text HEX|@FILE [--display-only] [--no-shortcuts] [--json]\n"
    "       devpath loadopt FILE [--raw|--efivarfs] [--json]\n"
    "       devpath vars DIR [--json]\n"
    "       devpath --help\n"
    "\n"
    "text     prints the UEFI text form of a device path given as hexadecimal bytes (spaces,\n"
    "         colons and a leading 0x are ignored) or read from a binary file (@FILE, @- for\n"
    "         standard input). The path must pass the firmware's validity check.\n"
    "loadopt  decodes one EFI_LOAD_OPTION: attributes, description, the text of each device path\n"
    "         of its file path list, optional data in hexadecimal (and as text when it is UCS-2\n"
    "         or ASCII text). FILE is the raw option or an efivarfs file (4 attribute bytes\n"
    "         first); by default the form is detected.\n"
    "vars     lists the boot variables of an efivarfs directory (/sys/firmware/efi/efivars or a\n"
    "         copy of it) as efibootmgr -v does: BootNext, BootCurrent, Timeout, BootOrder,\n"
    "         DriverOrder, then every Boot#### and Driver#### (* marks ACTIVE) with its device\n"
    "         paths and optional data. A malformed one is listed as such (exit 2).\n"
    "\n"
    "exit status: 0 done, 1 refused (not used), 2 bad usage or malformed input\n";

int BadUsage(const std::string &message) {
  std::cerr << "devpath: " << message << "\n" << kUsage;
  return kBadInput;
}

int BadInput(const std::string &message) {
  std::cerr << "devpath: " << message << "\n";
  return kBadInput;
}

std::optional<std::vector<uint8_t>> ReadInput(const std::string &name, std::string &error) {
  std::vector<uint8_t> data;
  const bool ok = name == "-" ? tools::ReadStandardInput(data, error, tools::kDevicePathFileLimit)
                              : tools::ReadFile(name, data, error, tools::kDevicePathFileLimit);
  if (!ok) return std::nullopt;
  return data;
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string &text, std::string &error) {
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ':' || c == '\t' || c == '\n' || c == '-') continue;
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && digits.empty()) {
      ++i;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      error = std::string("not a hexadecimal digit: '") + c + "' at position " + std::to_string(i);
      return std::nullopt;
    }
    digits += c;
  }
  if (digits.empty()) {
    error = "no hexadecimal bytes given";
    return std::nullopt;
  }
  if (digits.size() % 2 != 0) {
    error = "odd number of hexadecimal digits (" + std::to_string(digits.size()) + ")";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) bytes.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string TextOf(const uint8_t *path, bool displayOnly, bool allowShortcuts, bool &ok) {
  CHAR16 *text =
      DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path), displayOnly, allowShortcuts);
  ok = text != nullptr;
  if (text == nullptr) return "";
  std::string out = Utf16ToUtf8(text);
  PoolFree(text);
  return out;
}

int RunText(const std::vector<std::string> &args) {
  std::optional<std::string> source;
  bool displayOnly = false, allowShortcuts = true, json = false;
  for (const std::string &a : args) {
    if (a == "--display-only") {
      displayOnly = true;
    } else if (a == "--no-shortcuts") {
      allowShortcuts = false;
    } else if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return BadUsage("unknown option " + a);
    } else if (source) {
      return BadUsage("more than one device path given");
    } else {
      source = a;
    }
  }
  if (!source) return BadUsage("text needs a device path (HEX or @FILE)");
  std::string error;
  const std::optional<std::vector<uint8_t>> bytes =
      (*source)[0] == '@' ? ReadInput(source->substr(1), error) : ParseHex(*source, error);
  if (!bytes) return BadInput(error);
  const PathCheck check = CheckDevicePath(bytes->data(), bytes->size());
  if (!check.Valid) return BadInput("invalid device path: " + check.Problem);
  if (check.Size != bytes->size()) {
    return BadInput("invalid device path: " + std::to_string(bytes->size() - check.Size) +
                    " bytes follow the end-of-path node");
  }
  bool ok = false;
  const std::string text = TextOf(bytes->data(), displayOnly, allowShortcuts, ok);
  if (!ok) return BadInput("out of memory");
  if (json) {
    std::cout << "{\"text\": " << JsonQuoted(text) << ", \"size\": " << check.Size
              << ", \"display_only\": " << (displayOnly ? "true" : "false")
              << ", \"allow_shortcuts\": " << (allowShortcuts ? "true" : "false") << "}\n";
  } else {
    std::cout << text << "\n";
  }
  return kOk;
}

int RunLoadOption(const std::vector<std::string> &args) {
  std::optional<std::string> file;
  bool json = false;
  LoadOptionInput input = LoadOptionInput::Auto;
  for (const std::string &a : args) {
    if (a == "--json") {
      json = true;
    } else if (a == "--raw") {
      input = LoadOptionInput::Raw;
    } else if (a == "--efivarfs") {
      input = LoadOptionInput::Efivarfs;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return BadUsage("unknown option " + a);
    } else if (file) {
      return BadUsage("more than one file given");
    } else {
      file = a;
    }
  }
  if (!file) return BadUsage("loadopt needs a FILE");
  if (input == LoadOptionInput::Auto && file->rfind("/sys/firmware/efi/efivars/", 0) == 0) {
    input = LoadOptionInput::Efivarfs;
  }
  std::string error;
  const std::optional<std::vector<uint8_t>> data = ReadInput(*file, error);
  if (!data) return BadInput(error);
  const DecodedLoadOption option = DecodeLoadOption(*data, input);
  if (!option.Valid) return BadInput("malformed load option: " + option.Problem);

  const std::vector<std::string> names = AttributeNames(option.Attributes);
  char attributes[16];
  std::snprintf(attributes, sizeof(attributes), "0x%08X", option.Attributes);
  const std::string optional = HexOf(option.OptionalData.data(), option.OptionalData.size());
  const OptionalDataText text = OptionalDataAsText(option.OptionalData);
  if (json) {
    std::cout << "{\"format\": \"" << (option.FromEfivarfs ? "efivarfs" : "raw") << "\"";
    if (option.FromEfivarfs) std::cout << ", \"variable_attributes\": " << option.VariableAttributes;
    std::cout << ", \"attributes\": " << option.Attributes << ", \"attribute_names\": [";
    for (size_t i = 0; i < names.size(); ++i) std::cout << (i ? ", " : "") << JsonQuoted(names[i]);
    std::cout << "], \"description\": " << JsonQuoted(Utf16ToUtf8(option.Description))
              << ", \"file_paths\": [";
    for (size_t i = 0; i < option.Paths.size(); ++i) {
      const DecodedPath &p = option.Paths[i];
      std::cout << (i ? ", " : "") << "{\"text\": " << JsonQuoted(Utf16ToUtf8(p.Text))
                << ", \"hex\": " << JsonQuoted(HexOf(p.Bytes.data(), p.Bytes.size())) << "}";
    }
    std::cout << "], \"optional_data\": " << JsonQuoted(optional)
              << ", \"optional_data_text\": " << (text.Encoding ? JsonQuoted(text.Text) : "null")
              << ", \"optional_data_encoding\": " << (text.Encoding ? JsonQuoted(text.Encoding) : "null")
              << "}\n";
    return kOk;
  }
  std::cout << "format: " << (option.FromEfivarfs ? "efivarfs" : "raw") << "\n";
  if (option.FromEfivarfs) std::cout << "variable attributes: " << option.VariableAttributes << "\n";
  std::cout << "attributes: " << attributes << " (";
  for (size_t i = 0; i < names.size(); ++i) std::cout << (i ? " " : "") << names[i];
  std::cout << ")\n";
  std::cout << "description: " << Utf16ToUtf8(option.Description) << "\n";
  for (size_t i = 0; i < option.Paths.size(); ++i) {
    std::cout << "path " << i << ": " << Utf16ToUtf8(option.Paths[i].Text) << "\n";
  }
  std::cout << "optional data: " << option.OptionalData.size() << " bytes" << (optional.empty() ? "" : ": ")
            << optional << "\n";
  if (text.Encoding) std::cout << "optional data text (" << text.Encoding << "): " << text.Text << "\n";
  return kOk;
}

int RunVars(const std::vector<std::string> &args) {
  std::optional<std::string> dir;
  bool json = false;
  for (const std::string &a : args) {
    if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return BadUsage("unknown option " + a);
    } else if (dir) {
      return BadUsage("more than one directory given");
    } else {
      dir = a;
    }
  }
  if (!dir) return BadUsage("vars needs a DIR");
  const BootVariables vars = ReadBootVariables(*dir);
  if (!vars.Valid && vars.Malformed.empty()) return BadInput(vars.Problem);
  std::cout << (json ? BootVariablesJson(vars) : BootVariablesText(vars));
  if (!vars.Valid) return BadInput(vars.Problem);
  return kOk;
}

}  // namespace

int main(int argc, char **argv) {
  InstallHostPool();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return BadUsage("no command given");
  for (const std::string &a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return kOk;
    }
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "text") return RunText(args);
  if (command == "loadopt") return RunLoadOption(args);
  if (command == "vars") return RunVars(args);
  return BadUsage("unknown command " + command);
}
