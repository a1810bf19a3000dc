/*
 * Turns the JSON of a platform section into s.platform, and throws a ScenarioError carrying the
 * field's path at the first problem. ParsePlatformSection checks the section's keys, then reads
 * the members through the helpers above it, each of which gets a Field. Names of PCI functions,
 * disks and files become indexes into the scenario's vectors, so those must be filled before the
 * call and keep their order after it. Two checks span members: keys look at keyboards and lpc, and
 * blocked_files looks at s.protocols. Values are stored as they are read, so a failure leaves
 * s.platform partly filled.
 */
#include "platform_sim/machine/scenario_platform.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform_sim/machine/scenario.h"
#include "platform_sim/variables/text.h"

namespace sim {

using nlohmann::json;

namespace {

// A value and the path that names it in messages.
struct Field {
  // A reference into the parsed document, which must outlive the Field and the strings Text
  // returns from it.
  const json &value;
  std::string path;

  // Being noreturn lets the readers below end in a Fail without a return value after it.
  [[noreturn]] void Fail(const std::string &problem) const { throw ScenarioError(path + ": " + problem); }
  Field At(size_t i) const { return {value.at(i), path + "[" + std::to_string(i) + "]"}; }
  // at() throws the JSON library's own exception for an absent key, so callers make sure of the
  // key first; Optional and Required do so here.
  Field Member(const std::string &key) const { return {value.at(key), path + "." + key}; }
  // A key set to null counts as present, so its reader refuses it instead of falling back to the
  // default.
  std::optional<Field> Optional(const std::string &key) const {
    if (!value.contains(key)) return std::nullopt;
    return Member(key);
  }
  Field Required(const std::string &key) const {
    if (!value.contains(key)) throw ScenarioError(path + "." + key + ": missing");
    return Member(key);
  }
  // An object with only these keys: a misspelt one is refused, not ignored.
  const Field &Keys(const std::vector<std::string> &allowed) const {
    if (!value.is_object()) Fail("expected an object");
    for (const auto &[key, v] : value.items())
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        std::string known;
        for (const auto &k : allowed) known += (known.empty() ? "" : ", ") + k;
        // The path blames the unknown key itself, as in "platform.blocked_files[0].pth: unknown
        // field (known: disk, path)".
        Member(key).Fail("unknown field (known: " + known + ")");
      }
    return *this;
  }
  const Field &Array() const {
    if (!value.is_array()) Fail("expected an array");
    return *this;
  }
};

// Takes a non-negative JSON integer or a string of digits; negative numbers and fractions end in
// the same message as a value out of range. With min 1 and max 0xFFFF that message reads "expected
// a number 1-0xFFFF".
uint64_t Number(const Field &f, uint64_t max, uint64_t min = 0) {
  const std::string problem = "expected a number " + std::to_string(min) + "-" + HexNumber(max);
  uint64_t v = 0;
  if (f.value.is_number_unsigned()) {
    v = f.value.get<uint64_t>();
  } else if (f.value.is_string()) {
    const auto &s = f.value.get_ref<const std::string &>();
    // A bare "0x" is not taken as hex, so it is refused below for its x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    // The length limits keep stoull from overflowing: 16 hex digits always fit 64 bits, and so do
    // 19 decimal ones, while 20 might not. Larger decimal values can be given in hex or as JSON
    // numbers. The character check keeps out signs and spaces, which stoull would accept: "-1"
    // would wrap to the largest value.
    if (digits.empty() || digits.size() > (hex ? 16u : 19u) ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      f.Fail(problem);
    v = std::stoull(digits, nullptr, hex ? 16 : 10);
  } else {
    f.Fail(problem);
  }
  if (v < min || v > max) f.Fail(problem);
  return v;
}

bool Boolean(const Field &f) {
  if (!f.value.is_boolean()) f.Fail("expected true or false");
  return f.value.get<bool>();
}

const std::string &Text(const Field &f) {
  if (!f.value.is_string()) f.Fail("expected a string");
  return f.value.get_ref<const std::string &>();
}

// The PCI function of that name, which must have the class a part of this kind sits on.
size_t PciFunction(const Field &f, const Scenario &s, uint8_t base_class, int sub_class, const char *kind) {
  const std::string &name = Text(f);
  // The first function with the name decides: if its class is wrong the search ends in a failure
  // rather than going on to a later namesake. A negative sub_class accepts any subclass, as
  // displays need.
  for (size_t i = 0; i < s.pci_functions.size(); ++i) {
    const auto &p = s.pci_functions[i];
    if (p.name != name) continue;
    if (p.class_code != base_class || (sub_class >= 0 && p.subclass != sub_class))
      f.Fail("\"" + name + "\" is not " + kind);
    return i;
  }
  f.Fail("\"" + name + "\" is not a PCI function of devices");
}

// The names the list form of attributes accepts. The message in LoadOptionAttributes spells them
// out separately, so a new name belongs in both places.
const std::vector<std::pair<std::string, uint32_t>> kLoadOptionAttributeNames = {
    {"active", kLoadOptionActive},
    {"force_reconnect", kLoadOptionForceReconnect},
    {"hidden", kLoadOptionHidden},
};

// A number is taken as it stands, including bits that have no name here. A list is ORed together:
// ["active", "hidden"] gives 0x1 | 0x8 = 0x9, and an empty list gives 0.
uint32_t LoadOptionAttributes(const Field &f) {
  if (!f.value.is_array()) return static_cast<uint32_t>(Number(f, 0xFFFFFFFF));
  uint32_t v = 0;
  for (size_t i = 0; i < f.value.size(); ++i) {
    const Field item = f.At(i);
    // is_string comes first so that an item of another type gets the message listing the names,
    // not the one from Text.
    const auto it =
        std::find_if(kLoadOptionAttributeNames.begin(), kLoadOptionAttributeNames.end(),
                     [&](const auto &p) { return item.value.is_string() && p.first == Text(item); });
    if (it == kLoadOptionAttributeNames.end()) item.Fail("expected active, force_reconnect or hidden");
    v |= it->second;
  }
  return v;
}

// A disk of devices and one of its files, by their names.
ScenarioFileRef FileRef(const Field &f, const Scenario &s) {
  // Only disk and path are read here; the callers have already checked the keys, since a load
  // option carries more of them than a blocked file.
  const Field disk = f.Required("disk");
  const auto at =
      std::find_if(s.disks.begin(), s.disks.end(), [&](const auto &d) { return d.name == Text(disk); });
  if (at == s.disks.end()) disk.Fail("\"" + Text(disk) + "\" is not a disk of devices");
  const Field path = f.Required("path");
  const auto file = std::find_if(at->files.begin(), at->files.end(),
                                 [&](const ScenarioFile &file) { return file.path == Text(path); });
  if (file == at->files.end()) path.Fail("not one of disk \"" + at->name + "\"'s files");
  return {static_cast<size_t>(at - s.disks.begin()), static_cast<size_t>(file - at->files.begin())};
}

// Reads both driver_options and sysprep_options. Numbers must be unique within one list only, so a
// driver and a sysprep option may share a number.
std::vector<ScenarioLoadOption> LoadOptions(const Field &list, const Scenario &s) {
  std::vector<ScenarioLoadOption> options;
  list.Array();
  for (size_t i = 0; i < list.value.size(); ++i) {
    const Field f = list.At(i);
    f.Keys({"number", "description", "attributes", "disk", "path", "optional_data"});
    ScenarioLoadOption o;
    o.number = static_cast<uint16_t>(Number(f.Required("number"), 0xFFFF));
    // The option is not in the list yet, so it is compared with the earlier ones only, and the
    // later of two equal numbers is blamed.
    for (const auto &other : options)
      if (other.number == o.number) f.Member("number").Fail("used twice");
    if (auto d = f.Optional("description")) o.description = Text(*d);
    // Given attributes replace this default rather than add to it: ["hidden"] yields 0x8, an
    // inactive option.
    o.attributes = kLoadOptionActive;
    if (auto a = f.Optional("attributes")) o.attributes = LoadOptionAttributes(*a);
    const ScenarioFileRef ref = FileRef(f, s);
    o.disk = ref.disk;
    o.file = ref.file;
    if (auto d = f.Optional("optional_data")) {
      const auto bytes = ParseHex(Text(*d));
      if (!bytes) d->Fail("expected pairs of hex digits");
      o.optional_data = *bytes;
    }
    options.push_back(o);
  }
  return options;
}

// Keeps the numbers in the order given and does not compare them with the options' own numbers.
std::vector<uint16_t> Order(const Field &f) {
  f.Array();
  std::vector<uint16_t> order;
  for (size_t i = 0; i < f.value.size(); ++i) order.push_back(static_cast<uint16_t>(Number(f.At(i), 0xFFFF)));
  return order;
}

// Each UTF-16 unit of a string becomes one key press, so "ab" adds two entries and a character
// outside the basic plane adds two as well, one per surrogate. An object adds a single press with
// a scan code and no character; scan 0 is refused because it would leave the press with neither.
void Keys(const Field &f, ScenarioPlatform &p) {
  f.Array();
  for (size_t i = 0; i < f.value.size(); ++i) {
    const Field k = f.At(i);
    if (k.value.is_string()) {
      const auto text = Utf8ToUtf16(Text(k));
      if (!text) k.Fail("expected valid UTF-8 text");
      for (char16_t c : *text) p.keys.push_back({c, 0});
    } else {
      k.Keys({"scan"});
      p.keys.push_back({0, static_cast<uint16_t>(Number(k.Required("scan"), 0xFFFF, 1))});
    }
  }
}

}  // namespace

void ParsePlatformSection(const json &section, const std::string &path, Scenario &s) {
  const Field top{section, path};
  // Checked before any value is read, so a misspelt member is reported ahead of a bad value.
  top.Keys({"processor_signature", "displays", "keyboards", "keys", "lpc", "boot_engine", "pending_drivers",
            "reserved_memory", "driver_options", "driver_order", "sysprep_options", "sysprep_order",
            "blocked_files"});
  ScenarioPlatform &p = s.platform;
  if (auto f = top.Optional("processor_signature"))
    p.processor_signature = static_cast<uint32_t>(Number(*f, 0xFFFFFFFF));
  if (auto f = top.Optional("displays")) {
    f->Array();
    for (size_t i = 0; i < f->value.size(); ++i)
      p.displays.push_back({PciFunction(f->At(i), s, 0x03, -1, "a display controller (class 0x03)")});
  }
  if (auto f = top.Optional("keyboards")) {
    f->Array();
    for (size_t i = 0; i < f->value.size(); ++i) {
      const Field k = f->At(i);
      k.Keys({"device", "usb_port"});
      p.keyboards.push_back({PciFunction(k.Required("device"), s, 0x0C, 0x03, "a USB host controller"),
                             static_cast<uint8_t>(Number(k.Required("usb_port"), 255))});
    }
  }
  if (auto f = top.Optional("lpc")) {
    f->Keys({"device", "ps2_keyboard", "floppy"});
    // Built aside and stored only once complete. Without ps2_keyboard the bridge has the keyboard,
    // and without floppy it has no controller.
    ScenarioLpc lpc;
    lpc.pci_function =
        PciFunction(f->Required("device"), s, 0x06, 0x01, "an ISA/LPC bridge (class 0x06/0x01)");
    if (auto k = f->Optional("ps2_keyboard")) lpc.ps2_keyboard = Boolean(*k);
    if (auto fl = f->Optional("floppy")) {
      const std::string &kind = Text(*fl);
      if (kind == "none") {
        lpc.floppy = ScenarioLpc::Floppy::kNone;
      } else if (kind == "controller") {
        lpc.floppy = ScenarioLpc::Floppy::kController;
      } else if (kind == "drive") {
        lpc.floppy = ScenarioLpc::Floppy::kDrive;
      } else {
        fl->Fail("expected \"none\", \"controller\" (no drive attached) or \"drive\"");
      }
    }
    p.lpc = lpc;
  }
  // Must follow keyboards and lpc, whose results the check uses. An lpc whose ps2_keyboard is
  // false does not count as a keyboard, and an empty list passes without one.
  if (auto f = top.Optional("keys")) {
    Keys(*f, p);
    if (!p.keys.empty() && p.keyboards.empty() && !(p.lpc && p.lpc->ps2_keyboard))
      f->Fail("keys need a keyboard (lpc.ps2_keyboard or keyboards)");
  }
  if (auto f = top.Optional("boot_engine")) p.boot_engine = Boolean(*f);
  if (auto f = top.Optional("pending_drivers")) {
    f->Array();
    for (size_t i = 0; i < f->value.size(); ++i) {
      const std::string &image = Text(f->At(i));
      // The entry is a bare application name, so separators that would make it a path are refused.
      if (image.empty() || image.find_first_of("/\\") != std::string::npos)
        f->At(i).Fail("expected a test application name such as \"LoadOptionsDriver\"");
      p.pending_drivers.push_back(image);
    }
  }
  if (auto f = top.Optional("reserved_memory")) {
    f->Array();
    for (size_t i = 0; i < f->value.size(); ++i) {
      const Field r = f->At(i);
      r.Keys({"base", "length", "capabilities"});
      ScenarioReservedRange range;
      range.base = Number(r.Required("base"), ~0ULL);
      range.length = Number(r.Required("length"), ~0ULL, 1);
      range.capabilities = Number(r.Required("capabilities"), ~0ULL);
      // ORing the two tests the low 12 bits of both at once: base 0x1000 with length 0x1800 leaves
      // 0x800 and is refused. Together with the minimum of 1, the shortest range is 0x1000 bytes.
      if ((range.base | range.length) & 0xFFF) r.Fail("base and length must be multiples of 4 KiB");
      p.reserved_memory.push_back(range);
    }
  }
  if (auto f = top.Optional("driver_options")) p.driver_options = LoadOptions(*f, s);
  if (auto f = top.Optional("sysprep_options")) p.sysprep_options = LoadOptions(*f, s);
  if (auto f = top.Optional("blocked_files")) {
    f->Array();
    for (size_t i = 0; i < f->value.size(); ++i) {
      const Field b = f->At(i);
      b.Keys({"disk", "path"});
      p.blocked_files.push_back(FileRef(b, s));
    }
    // s.protocols must have been parsed by now. An empty list blocks nothing and so needs no
    // step_progress.
    if (!p.blocked_files.empty() && !s.protocols.step_progress)
      f->Fail("needs protocols.step_progress: the files are blocked from the first step-progress call");
  }
  // An empty list still sets the optional, which keeps it distinct from a member left out.
  if (auto f = top.Optional("driver_order")) p.driver_order = Order(*f);
  if (auto f = top.Optional("sysprep_order")) p.sysprep_order = Order(*f);
}

}  // namespace sim
