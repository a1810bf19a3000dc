/*
 * Turns the device parts of scenario JSON into the Scenario's device_models and refuses a bad
 * value with the path of its field. Each disk or PCI item is checked against the entry last added
 * to the scenario and then appends one row, which keeps the device_models vectors parallel to
 * disks and pci_functions. The top-level sections come last, because the BBS table names disks and
 * PCI functions and stores their indexes. Results are built in local structs first, so a failure
 * part way leaves no half-read device in device_models.
 */
#include "platform_sim/machine/scenario_devices.h"

#include <algorithm>
#include <cctype>

#include "platform_sim/machine/scenario.h"
#include "platform_sim/machine/scenario_fields.h"

namespace sim {

using namespace scenario_fields;

namespace {

// A scenario text that a device hands out as ASCII or UTF-16: printable ASCII only, so that what
// the report shows is what the device holds.
const std::string &DeviceText(const Node &n, size_t max) {
  // The reference leads into the node's JSON text, so callers copy it. An empty text passes;
  // fields that need one check for themselves.
  const std::string &text = String(n);
  if (text.size() > max) n.Fail("at most " + std::to_string(max) + " characters");
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
      n.Fail("expected printable ASCII text");
  return text;
}

// The bytes are taken as they stand. Whether they form a proper descriptor is not checked here, so
// a scenario can describe a damaged one.
Bytes HexBytes(const Node &n) {
  const auto bytes = ParseHex(String(n));
  if (!bytes) n.Fail("expected pairs of hex digits");
  return *bytes;
}

// A bare string keeps component_name at 2, while an object may choose 1 or 2: "Disk" and {"text":
// "Disk", "component_name": 2} give the same result.
ScenarioControllerName ControllerName(const Node &n) {
  ScenarioControllerName name;
  if (n.value.is_string()) {
    name.text = DeviceText(n, 100);
  } else {
    const Object obj(n, {"text", "component_name"});
    name.text = DeviceText(obj.Required("text"), 100);
    if (auto c = obj.Optional("component_name")) name.component_name = static_cast<int>(Unsigned(*c, 2, 1));
  }
  if (name.text.empty()) n.Fail("expected a non-empty name");
  return name;
}

// The limit of 126 characters follows from the string descriptor's one-byte length: 2 + 126 * 2 =
// 254 fits, one more character would make 256. Raw descriptors are stored beside the plain fields
// and not compared with them.
ScenarioUsbDevice UsbDevice(const Node &n) {
  const Object obj(n, {"vendor_id", "product_id", "manufacturer", "product", "serial", "device_descriptor",
                       "configuration_descriptor", "languages", "strings"});
  ScenarioUsbDevice usb;
  usb.vendor_id = static_cast<uint16_t>(Unsigned(obj.Required("vendor_id"), 0xFFFF));
  usb.product_id = static_cast<uint16_t>(Unsigned(obj.Required("product_id"), 0xFFFF));
  // A string descriptor holds at most 126 UTF-16 characters after its two header bytes.
  if (auto m = obj.Optional("manufacturer")) usb.manufacturer = DeviceText(*m, 126);
  if (auto p = obj.Optional("product")) usb.product = DeviceText(*p, 126);
  if (auto s = obj.Optional("serial")) usb.serial = DeviceText(*s, 126);
  if (auto d = obj.Optional("device_descriptor")) usb.device_descriptor = HexBytes(*d);
  if (auto c = obj.Optional("configuration_descriptor")) usb.configuration_descriptor = HexBytes(*c);
  if (auto l = obj.Optional("languages")) usb.languages = HexBytes(*l);
  if (auto strings = obj.Optional("strings")) {
    if (!strings->value.is_array()) strings->Fail("expected an array");
    for (size_t i = 0; i < strings->value.size(); ++i) {
      const Object s(strings->At(i), {"language", "index", "hex"});
      ScenarioUsbStringDescriptor d;
      if (auto l = s.Optional("language")) d.language = static_cast<uint16_t>(Unsigned(*l, 0xFFFF));
      // Index 0 is refused because USB keeps the list of languages there, which has its own field.
      // A repeated language and index is appended like any other.
      d.index = static_cast<uint8_t>(Unsigned(s.Required("index"), 255, 1));
      d.bytes = HexBytes(s.Required("hex"));
      usb.strings.push_back(std::move(d));
    }
  }
  return usb;
}

ScenarioAtaDisk AtaDisk(const Node &n) {
  const Object obj(n, {"interface", "serial", "model"});
  ScenarioAtaDisk ata;
  if (auto i = obj.Optional("interface")) {
    const std::string &kind = String(*i);
    if (kind != "ahci" && kind != "ide") i->Fail("expected \"ahci\" or \"ide\"");
    // Only the two known words get this far, so anything but "ahci" means IDE. Without the key the
    // default, AHCI, stands.
    ata.ahci = kind == "ahci";
  }
  ata.serial = DeviceText(obj.Required("serial"), 20);  // the identify data's serial field
  if (auto m = obj.Optional("model")) ata.model = DeviceText(*m, 40);
  return ata;
}

// The vendor ID starts as the PCI function's and the optional field replaces it, so the Identify
// data can differ from PCI configuration space. Its serial field has 20 bytes, its model field 40.
ScenarioNvmeController NvmeController(const Node &n, uint16_t pciVendor) {
  const Object obj(n, {"vendor_id", "serial", "model"});
  ScenarioNvmeController nvme;
  nvme.vendor_id = pciVendor;
  if (auto v = obj.Optional("vendor_id")) nvme.vendor_id = static_cast<uint16_t>(Unsigned(*v, 0xFFFF));
  nvme.serial = DeviceText(obj.Required("serial"), 20);
  if (auto m = obj.Optional("model")) nvme.model = DeviceText(*m, 40);
  return nvme;
}

// Separators are dropped wherever they stand, so 02:00:5E:10:20:30, 02-00-5E-10-20-30 and
// 02005E102030 give the same six bytes.
std::array<uint8_t, 6> MacAddress(const Node &n) {
  std::string digits;
  for (char c : String(n))
    if (c != ':' && c != '-') digits += c;
  const auto bytes = digits.size() == 12 ? ParseHex(digits) : std::nullopt;
  if (!bytes) n.Fail("expected a MAC address of 6 bytes, such as 02:00:5E:10:20:30");
  std::array<uint8_t, 6> mac{};
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

ScenarioNetwork Network(const Node &n) {
  const Object obj(n, {"mac", "if_type", "wifi_ssid", "controller_name", "boot"});
  ScenarioNetwork net;
  net.mac = MacAddress(obj.Required("mac"));
  if (auto t = obj.Optional("if_type")) net.if_type = static_cast<uint8_t>(Unsigned(*t, 255));
  if (auto w = obj.Optional("wifi_ssid")) {
    net.wifi_ssid = DeviceText(*w, 32);  // the Wi-Fi node's SSId field
    if (net.wifi_ssid->empty()) w->Fail("expected a network name");
  }
  if (auto c = obj.Optional("controller_name")) net.controller_name = ControllerName(*c);
  if (auto boot = obj.Optional("boot")) {
    if (!boot->value.is_array()) boot->Fail("expected an array such as [\"pxe_ipv4\", \"http_ipv6\"]");
    for (size_t i = 0; i < boot->value.size(); ++i) {
      const Node item = boot->At(i);
      const std::string &kind = String(item);
      static const char *const kKinds[] = {"pxe_ipv4", "pxe_ipv6", "http_ipv4", "http_ipv6"};
      const auto known = std::find(std::begin(kKinds), std::end(kKinds), kind);
      if (known == std::end(kKinds)) item.Fail("expected pxe_ipv4, pxe_ipv6, http_ipv4 or http_ipv6");
      // The word is known to be valid here and is split into two flags: http_ipv6 begins with http
      // and ends in 6, giving {true, true}, while pxe_ipv4 gives {false, false}. A new kind must
      // follow this spelling pattern.
      const ScenarioNetworkBoot b{kind.rfind("http", 0) == 0, kind.back() == '6'};
      for (const auto &other : net.boot)
        if (other.http == b.http && other.ipv6 == b.ipv6) item.Fail("\"" + kind + "\" is listed twice");
      net.boot.push_back(b);
    }
  }
  return net;
}

// The index of the device item named by `n` among `names`, or a failure naming what it must be.
size_t Named(const Node &n, const std::vector<std::string> &names, const std::string &what) {
  // The first match wins. The result is useful as an index only if names has the same order and
  // length as the vector it will index.
  const std::string &wanted = String(n);
  const auto it = std::find(names.begin(), names.end(), wanted);
  if (it == names.end()) n.Fail("\"" + wanted + "\" is not " + what);
  return static_cast<size_t>(it - names.begin());
}

// BBS device types by name, as a compatibility support module numbers them.
const std::pair<const char *, uint16_t> kBbsTypes[] = {
    {"floppy", 1}, {"hard_disk", 2}, {"cdrom", 3}, {"pcmcia", 4}, {"usb", 5}, {"network", 6}, {"bev", 0x80},
};

// A JSON number passes through up to 0xFFFF, so types without a name can be given too. A string is
// looked up as a name and nothing else: 128 and "bev" both give 0x80, but the text "0x80" is
// refused.
uint16_t BbsDeviceType(const Node &n) {
  if (!n.value.is_string()) return static_cast<uint16_t>(Unsigned(n, 0xFFFF));
  for (const auto &[name, type] : kBbsTypes)
    if (String(n) == name) return type;
  n.Fail("expected a number or floppy, hard_disk, cdrom, pcmcia, usb, network or bev");
}

ScenarioLegacyBios LegacyBios(const Node &n, const Scenario &s) {
  const Object obj(n, {"bbs"});
  std::vector<std::string> pciNames, diskNames;
  // A bridge gets an empty entry instead of being left out, so that positions still match
  // s.pci_functions: with a bridge first and a card second, the card is found at index 1.
  for (const auto &f : s.pci_functions) pciNames.push_back(f.is_bridge ? std::string() : f.name);
  for (const auto &d : s.disks) diskNames.push_back(d.name);
  ScenarioLegacyBios bios;
  const Node table = obj.Required("bbs");
  if (!table.value.is_array()) table.Fail("expected an array of BBS entries");
  for (size_t i = 0; i < table.value.size(); ++i) {
    const Object e(table.At(i), {"device_type", "pci", "description", "boot_priority", "disk"});
    ScenarioBbsEntry entry;
    entry.device_type = BbsDeviceType(e.Required("device_type"));
    entry.pci_function = Named(e.Required("pci"), pciNames, "a PCI function (not a bridge) of the scenario");
    // The description lies in real-mode memory; a CSM keeps these short.
    if (auto d = e.Optional("description")) entry.description = DeviceText(*d, 100);
    if (auto p = e.Optional("boot_priority"))
      entry.boot_priority = static_cast<uint16_t>(Unsigned(*p, 0xFFFF));
    if (auto d = e.Optional("disk"))
      entry.disk = static_cast<int>(Named(*d, diskNames, "a disk of the scenario"));
    bios.entries.push_back(std::move(entry));
  }
  return bios;
}

ScenarioBuiltInShell BuiltInShell(const Node &n) {
  const Object obj(n, {"image"});
  ScenarioBuiltInShell shell;
  const Node image = obj.Required("image");
  shell.image = Name(image);
  // Name has refused an empty text, so there is a first character to test. The permitted
  // characters include no path separator, which keeps this a plain name and not a path:
  // LoadOptionsApp passes, ../App does not.
  const bool plain =
      std::all_of(shell.image.begin(), shell.image.end(),
                  [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
                  }) &&
      shell.image[0] != '.' && shell.image.find("..") == std::string::npos;
  if (!plain) image.Fail("expected a test application name, such as LoadOptionsApp");
  return shell;
}

}  // namespace

const std::vector<std::string> &DiskDeviceKeys() {
  static const std::vector<std::string> kKeys = {"usb", "ata", "controller_name"};
  return kKeys;
}

// ParsePciDevice also walks this list to refuse device models on bridges, so a key added here is
// covered by that check too.
const std::vector<std::string> &PciDeviceKeys() {
  static const std::vector<std::string> kKeys = {"nvme", "network"};
  return kKeys;
}

const std::vector<std::string> &DeviceModelSections() {
  static const std::vector<std::string> kKeys = {"legacy_bios", "built_in_shell"};
  return kKeys;
}

// The disk must already be in s.disks, as back() on an empty vector is undefined. USB and ATA data
// exclude each other through disk.usb, and a disk with nvme set may have neither; a controller
// name is accepted for any disk.
void ParseDiskDevice(const Object &item, Scenario &s) {
  const ScenarioDisk &disk = s.disks.back();
  ScenarioDiskDevice d;
  if (auto u = item.Optional("usb")) {
    if (!disk.usb || disk.nvme) u->Fail("only a disk on the USB bus has USB descriptors");
    d.usb = UsbDevice(*u);
  }
  if (auto a = item.Optional("ata")) {
    if (disk.usb || disk.nvme) a->Fail("only a disk on the SATA bus has ATA identify data");
    d.ata = AtaDisk(*a);
  }
  if (auto c = item.Optional("controller_name")) d.controller_name = ControllerName(*c);
  // Pushed even when the item has none of the keys, since a skipped row would shift the data of
  // later disks.
  s.device_models.disks.push_back(std::move(d));
}

void ParsePciDevice(const Object &item, Scenario &s) {
  const ScenarioPciFunction &f = s.pci_functions.back();
  ScenarioPciDevice d;
  for (const std::string &key : PciDeviceKeys())
    if (f.is_bridge && item.Has(key)) item.Member(key).Fail("a PCI bridge is no such device");
  if (auto n = item.Optional("nvme")) d.nvme = NvmeController(*n, f.vendor_id);
  if (auto n = item.Optional("network")) d.network = Network(*n);
  if (d.nvme && d.network) item.Member("network").Fail("one PCI function is an NVMe or a network controller");
  s.device_models.pci.push_back(std::move(d));
}

void ParseDeviceModelSections(const Object &top, Scenario &s) {
  if (auto n = top.Optional("legacy_bios")) s.device_models.legacy_bios = LegacyBios(*n, s);
  if (auto n = top.Optional("built_in_shell")) s.device_models.built_in_shell = BuiltInShell(*n);
}

}  // namespace sim
