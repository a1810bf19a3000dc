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
#include "tools/common/command_line.h"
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

constexpr const char *kDescription =
    "The UEFI text form of device paths and the contents of load options, through the\n"
    "firmware's own DevicePathToText.\n";

constexpr const char *kExitStatus = "exit status: 0 done, 1 refused (not used), 2 bad usage or malformed input";

// Messages go to standard error, which keeps standard output for results. Returning the status
// lets a command report and exit in one statement.
int BadInput(const std::string &message) {
  std::cerr << "devpath: " << message << "\n";
  return kBadInput;
}

// "-" stands for standard input. Both sources have the same size limit, and on failure the
// reader's message is left in `error`.
std::optional<std::vector<uint8_t>> ReadInput(const std::string &name, std::string &error) {
  std::vector<uint8_t> data;
  const bool ok = name == "-" ? tools::ReadStandardInput(data, error, tools::kDevicePathFileLimit)
                              : tools::ReadFile(name, data, error, tools::kDevicePathFileLimit);
  if (!ok) return std::nullopt;
  return data;
}

// Collects the digits first and pairs them afterwards, so separators need not fall between bytes:
// "0 1" is the single byte 01.
std::optional<std::vector<uint8_t>> ParseHex(const std::string &text, std::string &error) {
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ':' || c == '\t' || c == '\n' || c == '-') continue;
    // The prefix counts only while no digit has been collected. In "02 0x01" the second 0 is taken
    // as a digit and the x is refused at position 4, counted from 0 in the text as given.
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && digits.empty()) {
      ++i;
      continue;
    }
    // The cast matters because isxdigit is undefined for a negative char, which a byte above 0x7F
    // may be.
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
  // Each pair holds two checked hexadecimal digits, so stoi cannot throw and the value fits a
  // byte.
  for (size_t i = 0; i < digits.size(); i += 2) bytes.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

// `ok` separates a failed conversion from a path whose text is empty. The pool's text is released
// here, after it has been converted to UTF-8.
std::string TextOf(const uint8_t *path, bool displayOnly, bool allowShortcuts, bool &ok) {
  CHAR16 *text =
      DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path), displayOnly, allowShortcuts);
  ok = text != nullptr;
  if (text == nullptr) return "";
  std::string out = Utf16ToUtf8(text);
  PoolFree(text);
  return out;
}

struct TextOptions {
  std::string source;
  bool displayOnly = false, noShortcuts = false, json = false;
};

int RunText(const TextOptions &o) {
  const std::string *source = &o.source;
  const bool displayOnly = o.displayOnly, allowShortcuts = !o.noShortcuts, json = o.json;
  std::string error;
  // An empty argument has a 0 character at index 0, so it goes to ParseHex and is reported as
  // having no bytes.
  const std::optional<std::vector<uint8_t>> bytes =
      (*source)[0] == '@' ? ReadInput(source->substr(1), error) : ParseHex(*source, error);
  if (!bytes) return BadInput(error);
  // This check must come before TextOf, which passes on a bare pointer without a length.
  const PathCheck check = CheckDevicePath(bytes->data(), bytes->size());
  if (!check.Valid) return BadInput("invalid device path: " + check.Problem);
  // One path must fill the input exactly: 24 bytes holding a 20-byte path are refused with 4 bytes
  // left over. In a load option's list, by contrast, another path may follow.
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

struct LoadOptionOptions {
  std::string file;
  bool raw = false, efivarfs = false, json = false;
};

int RunLoadOption(const LoadOptionOptions &o) {
  const std::string *file = &o.file;
  const bool json = o.json;
  LoadOptionInput input = o.raw ? LoadOptionInput::Raw : o.efivarfs ? LoadOptionInput::Efivarfs : LoadOptionInput::Auto;
  // rfind with position 0 is a prefix test. Files in the live directory carry the 4 attribute
  // bytes, so nothing has to be guessed there. The test is on the path as typed; a relative path
  // to the same file stays with Auto, and an explicit --raw is kept.
  if (input == LoadOptionInput::Auto && file->rfind("/sys/firmware/efi/efivars/", 0) == 0) {
    input = LoadOptionInput::Efivarfs;
  }
  std::string error;
  const std::optional<std::vector<uint8_t>> data = ReadInput(*file, error);
  if (!data) return BadInput(error);
  const DecodedLoadOption option = DecodeLoadOption(*data, input);
  // Nothing has been printed so far, so a malformed option leaves standard output empty.
  if (!option.Valid) return BadInput("malformed load option: " + option.Problem);

  const std::vector<std::string> names = AttributeNames(option.Attributes);
  char attributes[16];
  std::snprintf(attributes, sizeof(attributes), "0x%08X", option.Attributes);
  const std::string optional = HexOf(option.OptionalData.data(), option.OptionalData.size());
  const OptionalDataText text = OptionalDataAsText(option.OptionalData);
  if (json) {
    std::cout << "{\"format\": \"" << (option.FromEfivarfs ? "efivarfs" : "raw") << "\"";
    // Only the efivarfs form has variable attributes, so a raw option omits the key instead of
    // showing a 0 that was not in the file.
    if (option.FromEfivarfs) std::cout << ", \"variable_attributes\": " << option.VariableAttributes;
    std::cout << ", \"attributes\": " << option.Attributes << ", \"attribute_names\": [";
    for (size_t i = 0; i < names.size(); ++i) std::cout << (i ? ", " : "") << JsonQuoted(names[i]);
    std::cout << "], \"description\": " << JsonQuoted(Utf16ToUtf8(option.Description))
              << ", \"file_paths\": [";
    for (size_t i = 0; i < option.Paths.size(); ++i) {
      const DecodedPath &p = option.Paths[i];
      // The bytes go out beside the text, so a reader of the JSON can recover the path exactly
      // even where its text is shortened by shortcuts.
      std::cout << (i ? ", " : "") << "{\"text\": " << JsonQuoted(Utf16ToUtf8(p.Text))
                << ", \"hex\": " << JsonQuoted(HexOf(p.Bytes.data(), p.Bytes.size())) << "}";
    }
    // The hexadecimal form is there for any data; text and encoding are both null when the data is
    // empty or not text.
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
  // The colon and the digits are left out when there is no data, giving "optional data: 0 bytes".
  std::cout << "optional data: " << option.OptionalData.size() << " bytes" << (optional.empty() ? "" : ": ")
            << optional << "\n";
  if (text.Encoding) std::cout << "optional data text (" << text.Encoding << "): " << text.Text << "\n";
  return kOk;
}

struct VarsOptions {
  std::string dir;
  bool json = false;
};

int RunVars(const VarsOptions &o) {
  const std::string *dir = &o.dir;
  const bool json = o.json;
  const BootVariables vars = ReadBootVariables(*dir);
  // Invalid with nothing in Malformed means that the directory itself could not be read, so there
  // is no listing to print.
  if (!vars.Valid && vars.Malformed.empty()) return BadInput(vars.Problem);
  std::cout << (json ? BootVariablesJson(vars) : BootVariablesText(vars));
  // With malformed variables the full listing is printed first, and the first problem then sets
  // the exit status to 2.
  if (!vars.Valid) return BadInput(vars.Problem);
  return kOk;
}

}  // namespace

// The option structs live in main because the parser writes into them through references; they
// must last until the chosen command has run.
int main(int argc, char **argv) {
  CLI::App app{kDescription, "devpath"};
  tools::UseToolStyle(app);
  app.footer(kExitStatus);
  // The parser accepts no command at all, so that the check passed to ParseToolCommandLine can
  // report it in its own words. Two commands are refused here.
  app.require_subcommand(0, 1);

  TextOptions text;
  CLI::App *textCommand = app.add_subcommand("text", "the text of a device path");
  textCommand->footer(std::string(
      "prints the UEFI text form of a device path given as hexadecimal bytes (spaces,\n"
      "colons and a leading 0x are ignored) or read from a binary file (@FILE, @- for\n"
      "standard input). The path must pass the firmware's validity check.") + "\n\n" + kExitStatus);
  // The empty type name keeps the value's type out of the help text.
  textCommand->add_option("PATH", text.source, "HEX, or @FILE for a binary file (@- standard input)")
      ->type_name("")
      ->required();
  textCommand->add_flag("--display-only", text.displayOnly, "the shorter display form");
  textCommand->add_flag("--no-shortcuts", text.noShortcuts, "no shortcut forms of the nodes");
  textCommand->add_flag("--json", text.json, "print the text as JSON");

  LoadOptionOptions loadOption;
  CLI::App *loadOptionCommand = app.add_subcommand("loadopt", "decodes one EFI_LOAD_OPTION");
  loadOptionCommand->footer(std::string(
      "decodes one EFI_LOAD_OPTION: attributes, description, the text of each device path\n"
      "of its file path list, optional data in hexadecimal (and as text when it is UCS-2\n"
      "or ASCII text). FILE is the raw option or an efivarfs file (4 attribute bytes\n"
      "first); by default the form is detected.") + "\n\n" + kExitStatus);
  loadOptionCommand->add_option("FILE", loadOption.file, "the load option")->type_name("")->required();
  // The option is kept so that --efivarfs can exclude it. Giving both is a usage error, so
  // RunLoadOption does not have to settle a conflict.
  CLI::Option *raw = loadOptionCommand->add_flag("--raw", loadOption.raw, "FILE is the option alone");
  loadOptionCommand->add_flag("--efivarfs", loadOption.efivarfs, "FILE has 4 attribute bytes first")->excludes(raw);
  loadOptionCommand->add_flag("--json", loadOption.json, "print the option as JSON");

  VarsOptions vars;
  CLI::App *varsCommand = app.add_subcommand("vars", "lists the boot variables of an efivarfs directory");
  varsCommand->footer(std::string(
      "lists the boot variables of an efivarfs directory (/sys/firmware/efi/efivars or a\n"
      "copy of it) as efibootmgr -v does: BootNext, BootCurrent, Timeout, BootOrder,\n"
      "DriverOrder, then every Boot#### and Driver#### (* marks ACTIVE) with its device\n"
      "paths and optional data. A malformed one is listed as such (exit 2).") + "\n\n" + kExitStatus);
  varsCommand->add_option("DIR", vars.dir, "the efivarfs directory")->required();
  varsCommand->add_flag("--json", vars.json, "print the listing as JSON");

  // A value in `done` ends the program with that exit status. The callback turns a missing command
  // into a usage error like any other.
  if (std::optional<int> done = tools::ParseToolCommandLine(app, argc, argv, [&] {
        if (app.get_subcommands().empty()) throw CLI::RequiredError("a command (text, loadopt or vars)");
      }))
    return *done;
  // All three commands may convert device paths to text, and the result is released through
  // PoolFree, so the pool comes before any of them.
  InstallHostPool();
  if (textCommand->parsed()) return RunText(text);
  if (loadOptionCommand->parsed()) return RunLoadOption(loadOption);
  // With one command required and the other two ruled out, vars is what remains.
  return RunVars(vars);
}
