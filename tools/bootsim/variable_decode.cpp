/*
 * Turns a variable's raw bytes into one line of report text. DecodeVariable picks a decoder by
 * exact name in the global table, then by the numbered load-option pattern, then in the platform
 * table. Each decoder checks the data's size or structure before reading it, because the
 * little-endian reads take the offset as given. Data of the wrong shape becomes a "malformed"
 * text, while an empty result is kept for variables that have no decoder.
 */
#include "tools/bootsim/variable_decode.h"

#include <array>
#include <cstdio>
#include <functional>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/guid_text.h"
#include "tools/common/utf8.h"

namespace bootsim {

using sim::HexNumber;
using sim::ReadLe16;
using sim::ReadLe32;
using sim::ReadLe64;

namespace {

std::string Malformed(size_t size, const std::string &expected) {
  return "malformed: " + std::to_string(size) + " bytes, expected " + expected;
}

// Four upper-case digits, the form IsOptionNumber accepts: prefix "Boot" and number 26 give
// "Boot001A".
std::string OptionName(std::string_view prefix, uint16_t number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", number);
  return std::string(prefix) + buf;
}

std::string DecodeU8(const Bytes &d) {
  return d.size() == 1 ? std::to_string(d[0]) : Malformed(d.size(), "1");
}
std::string DecodeU16(const Bytes &d) {
  return d.size() == 2 ? std::to_string(ReadLe16(d, 0)) : Malformed(d.size(), "2");
}
std::string DecodeHex32(const Bytes &d) {
  return d.size() == 4 ? HexNumber(ReadLe32(d, 0), 8) : Malformed(d.size(), "4");
}
std::string DecodeHex64(const Bytes &d) {
  return d.size() == 8 ? HexNumber(ReadLe64(d, 0), 16) : Malformed(d.size(), "8");
}

// The data is an array of 16-bit option numbers in priority order: 01 00 00 00 reads as "Boot0001
// Boot0000". No data gives "(empty)" rather than "", which would look like a variable without a
// decoder.
std::string DecodeOrder(std::string_view prefix, const Bytes &d) {
  if (d.size() % 2 != 0) return Malformed(d.size(), "a multiple of 2");
  if (d.empty()) return "(empty)";
  std::string out;
  for (size_t i = 0; i < d.size(); i += 2)
    out += (out.empty() ? "" : " ") + OptionName(prefix, ReadLe16(d, i));
  return out;
}

std::string DecodeOptionNumber(std::string_view prefix, const Bytes &d) {
  return d.size() == 2 ? OptionName(prefix, ReadLe16(d, 0)) : Malformed(d.size(), "2");
}

// EFI_LOAD_OPTION: UINT32 Attributes, UINT16 FilePathListLength, CHAR16 Description[] with its
// terminator, the device paths, then optional data.
std::string DecodeLoadOption(const Bytes &d) {
  // The smallest option is 4 bytes of attributes, 2 of path length and 2 for the terminator of an
  // empty description.
  if (d.size() < 8) return Malformed(d.size(), "at least 8 (a load option)");
  const uint32_t attributes = ReadLe32(d, 0);
  const uint16_t path_length = ReadLe16(d, 4);
  std::u16string description;
  size_t at = 6;
  for (;; at += 2) {
    // The test comes before each read, so a description that never ends stops at the end of the
    // data. With the description "A", the loop leaves at 8, on the terminator, and the paths start
    // at 10.
    if (at + 2 > d.size()) return "malformed load option: description has no terminator";
    const char16_t c = static_cast<char16_t>(ReadLe16(d, at));
    if (c == 0) break;
    description.push_back(c);
  }
  at += 2;
  // This must pass before the optional size is computed below, as that unsigned subtraction would
  // otherwise wrap to a huge number.
  if (at + path_length > d.size()) return "malformed load option: device paths run past the end";
  std::string out = "\"" + tools::Utf16ToUtf8(description) + "\"";
  out += (attributes & 0x1) ? " active" : " inactive";
  if (attributes & 0x8) out += " hidden";
  if (attributes & 0x2) out += " force-reconnect";
  // Bits 8 to 12 hold the option's category as a number, so the whole field is compared instead of
  // one bit being tested.
  if ((attributes & 0x1F00) == 0x100) out += " app";
  out += ", paths " + std::to_string(path_length) + " bytes";
  // Whatever follows the device paths is optional data: 40 bytes in all with the paths at 10 and
  // 20 bytes long leave 10.
  const size_t optional = d.size() - at - path_length;
  if (optional != 0) out += ", optional data " + std::to_string(optional) + " bytes";
  return out;
}

// A device path list: instances separated by end-of-instance nodes, ended by end-of-path.
std::string DecodeDevicePathList(const Bytes &d) {
  size_t at = 0;
  // Starts at 1 because separators stand between instances: one separator means two instances.
  int instances = 1;
  while (at + 4 <= d.size()) {
    const uint8_t type = d[at], subtype = d[at + 1];
    const uint16_t length = ReadLe16(d, at + 2);
    // The length counts the 4-byte node header. A smaller value is refused, as a length of 0 would
    // keep the loop on the same node forever.
    if (length < 4 || at + length > d.size()) break;
    at += length;
    // The first end-of-path node settles the result; bytes behind it are reported but do not make
    // the path malformed.
    if (type == 0x7F && subtype == 0xFF)
      return "device path, " + std::to_string(instances) + (instances == 1 ? " instance" : " instances") +
             (at == d.size() ? "" : ", " + std::to_string(d.size() - at) + " bytes after its end");
    if (type == 0x7F && subtype == 0x01) ++instances;
  }
  return "malformed device path";
}

// Text ends at the first NUL or at the end of the data, so the terminator is optional and bytes
// after it are not looked at.
std::string DecodeAscii(const Bytes &d) {
  std::string text;
  for (uint8_t b : d) {
    if (b == 0) break;
    if (b < 0x20 || b > 0x7E) return "malformed: not ASCII text";
    text.push_back(static_cast<char>(b));
  }
  return "\"" + text + "\"";
}

// Exactly four upper-case hex digits must follow the prefix: "Boot001A" matches, while "Boot001a"
// and "BootNext" do not.
bool IsOptionNumber(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 4 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

using Decoder = std::function<std::string(const Bytes &)>;

struct NamedDecoder {
  std::string_view name;
  Decoder decode;
};

// Variables of the global-variable GUID.
const std::array<NamedDecoder, 21> kGlobal = {{
    {"Timeout", DecodeU16},
    {"BootOrder", [](const Bytes &d) { return DecodeOrder("Boot", d); }},
    {"DriverOrder", [](const Bytes &d) { return DecodeOrder("Driver", d); }},
    {"SysPrepOrder", [](const Bytes &d) { return DecodeOrder("SysPrep", d); }},
    {"BootNext", [](const Bytes &d) { return DecodeOptionNumber("Boot", d); }},
    {"BootCurrent", [](const Bytes &d) { return DecodeOptionNumber("Boot", d); }},
    {"BootOptionSupport", DecodeHex32},
    {"OsIndications", DecodeHex64},
    {"OsIndicationsSupported", DecodeHex64},
    {"ConIn", DecodeDevicePathList},
    {"ConOut", DecodeDevicePathList},
    {"ErrOut", DecodeDevicePathList},
    {"ConInDev", DecodeDevicePathList},
    {"ConOutDev", DecodeDevicePathList},
    {"ErrOutDev", DecodeDevicePathList},
    {"SecureBoot", DecodeU8},
    {"SetupMode", DecodeU8},
    {"AuditMode", DecodeU8},
    {"DeployedMode", DecodeU8},
    {"PlatformLang", DecodeAscii},
    {"Lang", DecodeAscii},
}};

// Platform variables of the boot manager, matched by name under any GUID.
const std::array<NamedDecoder, 2> kPlatform = {{
    {"DefaultBootOrder", [](const Bytes &d) { return DecodeOrder("Boot", d); }},
    {"FPDT_Volatile", DecodeHex64},
}};

}  // namespace

std::string DecodeVariable(std::string_view name, const EFI_GUID &guid, const Bytes &data) {
  if (guid == EFI_GLOBAL_VARIABLE_GUID) {
    for (const auto &d : kGlobal)
      if (d.name == name) return d.decode(data);
    for (std::string_view prefix : {"Boot", "Driver", "SysPrep"})
      if (IsOptionNumber(name, prefix)) return DecodeLoadOption(data);
  }
  // Reached for the global GUID as well, when neither the table nor the option pattern matched the
  // name.
  for (const auto &d : kPlatform)
    if (d.name == name) return d.decode(data);
  return {};
}

}  // namespace bootsim
