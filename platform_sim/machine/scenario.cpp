/*
 * Turns a scenario's JSON text into a Scenario, stopping at the first value it cannot accept with
 * an error that carries that value's path. ParseScenario checks the text strictly and then runs
 * one parser per section, and these fill the same Scenario. Their order matters: devices refer to
 * devices listed earlier, and later sections check what earlier ones stored, such as step_progress
 * or the platform's boot engine. Many lines dereference a result right after a test that calls
 * Fail, so Fail must not return.
 */
#include "platform_sim/machine/scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "boot_manager/step_table.h"
#include "firmware_support/uefi/protocols/pci_io.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/machine/guid_text.h"
#include "platform_sim/machine/repeated_json_key.h"
#include "platform_sim/machine/scenario_fields.h"

namespace sim {

using nlohmann::json;
using namespace scenario_fields;

namespace {

// A value that is not a string takes the same failure as a malformed one, so get_ref is reached
// for strings alone.
EFI_GUID Guid(const Node &n) {
  const auto g = n.value.is_string() ? ParseGuid(n.value.get_ref<const std::string &>()) : std::nullopt;
  if (!g) {
    std::string aliases;
    for (const auto &a : GuidAliases())
      aliases += std::string(aliases.empty() ? "" : ", ") + "\"" + a.alias + "\"";
    n.Fail("expected a GUID like \"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}\" or one of " + aliases);
  }
  return *g;
}

// A number, or an array of flag names from `names` that are OR-ed together.
uint64_t Flags(const Node &n, const std::vector<std::pair<std::string, uint64_t>> &names, uint64_t max) {
  // A plain number is checked against max but not against the names, so a caller that cares about
  // unknown bits has to test for them itself, as ParseVariables does.
  if (!n.value.is_array()) return Unsigned(n, max);
  // An empty array yields 0, and a name given twice changes nothing. For variables, ["NV", "BS"]
  // gives 1 | 2 = 3.
  uint64_t v = 0;
  for (size_t i = 0; i < n.value.size(); ++i) {
    const Node item = n.At(i);
    // An item that is not a string matches no name and so fails with the list of known ones.
    const auto it = std::find_if(names.begin(), names.end(), [&](const auto &p) {
      return item.value.is_string() && p.first == item.value.get_ref<const std::string &>();
    });
    if (it == names.end()) {
      std::vector<std::string> known;
      for (const auto &p : names) known.push_back(p.first);
      item.Fail("expected one of " + JoinKeys(known));
    }
    v |= it->second;
  }
  return v;
}

// A name added here also needs its bit in the mask that ParseVariables uses to find unknown
// attributes.
const std::vector<std::pair<std::string, uint64_t>> kVariableAttributeNames = {
    {"NV", EFI_VARIABLE_NON_VOLATILE},
    {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
    {"RT", EFI_VARIABLE_RUNTIME_ACCESS},
    {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
    {"AT", EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
    {"TA", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
};

const std::vector<std::pair<std::string, uint64_t>> kPciAttributeNames = {
    {"isa_motherboard_io", EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO},
    {"isa_io", EFI_PCI_IO_ATTRIBUTE_ISA_IO},
    {"vga_palette_io", EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO},
    {"vga_memory", EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY},
    {"vga_io", EFI_PCI_IO_ATTRIBUTE_VGA_IO},
    {"io", EFI_PCI_IO_ATTRIBUTE_IO},
    {"memory", EFI_PCI_IO_ATTRIBUTE_MEMORY},
    {"bus_master", EFI_PCI_IO_ATTRIBUTE_BUS_MASTER},
    {"embedded_device", EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE},
    {"embedded_rom", EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM},
    {"dual_address_cycle", EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE},
};

// The payload of a variable or GUID HOB: exactly one of the data keys.
Bytes Data(const Object &obj) {
  // Collects the data keys that are present before reading one, so that a second key is reported
  // as a conflict instead of being ignored. ParseVariables and ParseHobs share this.
  std::vector<std::string> present;
  for (const auto &k : DataKeys())
    if (obj.Has(k)) present.push_back(k);
  if (present.empty()) obj.Fail("needs its data as one of " + JoinKeys(DataKeys()));
  // The failure points at the second key and names the first, in the order of DataKeys.
  if (present.size() > 1) obj.Member(present[1]).Fail("give the data once (also has " + present[0] + ")");
  const std::string &key = present[0];
  const Node n = obj.Member(key);
  Bytes out;
  if (key == "hex") {
    const auto bytes = ParseHex(String(n));
    if (!bytes) n.Fail("expected pairs of hex digits");
    out = *bytes;
  } else if (key == "utf16") {
    const auto text = Utf8ToUtf16(String(n));
    if (!text) n.Fail("expected valid UTF-8 text");
    for (char16_t c : *text) AppendLe(out, c, 2);
    AppendLe(out, 0, 2);  // UEFI strings carry their terminator
  } else {
    // The last case stands for u64, as hex and utf16 were handled above. A new entry in DataKeys
    // without its own branch would end up here as 8-byte numbers.
    const int width = key == "u8" ? 1 : key == "u16" ? 2 : key == "u32" ? 4 : 8;
    // Shifting a 64-bit value by 64 is undefined, so width 8 has its own case. For u16 the limit
    // is (1 << 16) - 1 = 0xFFFF.
    const uint64_t max = width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
    if (n.value.is_array()) {
      if (n.value.empty()) n.Fail("expected at least one number");
      // Elements are packed without padding, low byte first: u16 [1, 0x0203] becomes 01 00 03 02.
      for (size_t i = 0; i < n.value.size(); ++i) AppendLe(out, Unsigned(n.At(i), max), width);
    } else {
      AppendLe(out, Unsigned(n, max), width);
    }
  }
  // Of the forms above, only hex can still be empty here: utf16 has added its terminator and the
  // number forms hold at least one value.
  if (out.empty()) n.Fail("a variable or HOB needs at least one byte of data");
  return out;
}

// Appends the bridge to the scenario after its checks. The uid defaults to the number of bridges
// listed so far, so the first gets 0 and the second 1.
void ParseRootBridge(const Object &obj, Scenario &s) {
  ScenarioRootBridge rb;
  rb.name = Name(obj.Required("name"));
  rb.uid =
      static_cast<uint32_t>(obj.Has("uid") ? Unsigned(obj.Member("uid"), 0xFFFFFFFF) : s.root_bridges.size());
  if (auto n = obj.Optional("segment")) rb.segment = static_cast<uint16_t>(Unsigned(*n, 0xFFFF));
  if (auto n = obj.Optional("bus")) rb.bus = static_cast<uint8_t>(Unsigned(*n, 255));
  // A defaulted uid can clash too: a first bridge with uid 1 and a second without one both end up
  // with 1. There is no uid member to blame then, so the failure is put on the whole object.
  for (const auto &other : s.root_bridges)
    if (other.uid == rb.uid)
      (obj.Has("uid") ? obj.Member("uid") : obj.node())
          .Fail("uid " + std::to_string(rb.uid) + " is already used by root bridge \"" + other.name + "\"");
  s.root_bridges.push_back(rb);
}

// Resolves the parent to an index and a bus number, reads the identity, and checks that the bus
// address is free. Since the search covers what is already in the scenario, a parent must be
// listed before its children.
void ParsePciFunction(const Object &obj, Scenario &s) {
  ScenarioPciFunction f;
  f.name = Name(obj.Required("name"));
  if (auto n = obj.Optional("parent")) {
    const auto &wanted = String(*n);
    const auto root = std::find_if(s.root_bridges.begin(), s.root_bridges.end(),
                                   [&](const ScenarioRootBridge &rb) { return rb.name == wanted; });
    // The is_bridge test keeps a function without a secondary bus from being a parent, even if its
    // name matches.
    const auto bridge =
        std::find_if(s.pci_functions.begin(), s.pci_functions.end(),
                     [&](const ScenarioPciFunction &p) { return p.is_bridge && p.name == wanted; });
    if (root != s.root_bridges.end()) {
      // Stored as an index because the vector may still grow and move its elements.
      f.root_bridge = static_cast<size_t>(root - s.root_bridges.begin());
      f.bus = root->bus;
    } else if (bridge != s.pci_functions.end()) {
      // A function behind a bridge sits on that bridge's secondary bus and inherits its root
      // bridge, which is where the address check below gets the segment.
      f.parent_bridge = static_cast<int>(bridge - s.pci_functions.begin());
      f.root_bridge = bridge->root_bridge;
      f.bus = bridge->secondary_bus;
    } else {
      n->Fail("\"" + wanted + "\" is not a root bridge or PCI bridge listed before this device");
    }
  } else if (s.root_bridges.empty()) {
    obj.FailField("parent", "a PCI function needs a root bridge listed before it");
  } else {
    // Without a parent the function goes on the bus of the first root bridge.
    f.bus = s.root_bridges[0].bus;
  }
  // The limits 31 and 7 are those of a PCI address, with 5 bits for the device and 3 for the
  // function.
  f.device = static_cast<uint8_t>(Unsigned(obj.Required("device"), 31));
  if (auto n = obj.Optional("function")) f.function = static_cast<uint8_t>(Unsigned(*n, 7));
  // 0xFFFF is left out because a vendor ID read as all ones means that no function is there.
  if (auto n = obj.Optional("vendor_id")) f.vendor_id = static_cast<uint16_t>(Unsigned(*n, 0xFFFE));
  if (auto n = obj.Optional("device_id")) f.device_id = static_cast<uint16_t>(Unsigned(*n, 0xFFFF));
  f.class_code = static_cast<uint8_t>(Unsigned(obj.Required("class"), 255));
  f.subclass = static_cast<uint8_t>(Unsigned(obj.Required("subclass"), 255));
  if (auto n = obj.Optional("prog_if")) f.prog_if = static_cast<uint8_t>(Unsigned(*n, 255));
  if (auto n = obj.Optional("attributes")) f.attributes = Flags(*n, kPciAttributeNames, ~0ULL);
  // The default covers the function's own attributes as well, so the subset check below can fail
  // only for a list given explicitly.
  f.supported_attributes =
      f.attributes | EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  // Giving secondary_bus is what makes the function a bridge. Its number starts at 1 and may not
  // be the bus of a root bridge or of another bridge; segments are not looked at in this
  // comparison.
  if (auto n = obj.Optional("secondary_bus")) {
    f.is_bridge = true;
    f.secondary_bus = static_cast<uint8_t>(Unsigned(*n, 255, 1));
    for (const auto &rb : s.root_bridges)
      if (rb.bus == f.secondary_bus)
        n->Fail("bus " + std::to_string(f.secondary_bus) + " is root bridge \"" + rb.name + "\"'s");
    for (const auto &other : s.pci_functions)
      if (other.is_bridge && other.secondary_bus == f.secondary_bus)
        n->Fail("bus " + std::to_string(f.secondary_bus) + " is already behind \"" + other.name + "\"");
  }
  if (auto n = obj.Optional("supported_attributes")) {
    f.supported_attributes = Flags(*n, kPciAttributeNames, ~0ULL);
    // Whatever remains after masking is enabled but unsupported: attributes 0x300 with supported
    // 0x100 leaves 0x200 and fails.
    if ((f.attributes & ~f.supported_attributes) != 0)
      n->Fail("does not include every attribute in attributes (" + HexNumber(f.attributes) + ")");
  }
  // Two functions clash when segment, bus, device and function are all equal, so the same bus
  // address may be used again in another segment.
  const auto &rb = s.root_bridges[f.root_bridge];
  for (const auto &other : s.pci_functions) {
    const auto &orb = s.root_bridges[other.root_bridge];
    if (orb.segment == rb.segment && other.bus == f.bus && other.device == f.device &&
        other.function == f.function)
      obj.FailField("device", "bus " + std::to_string(f.bus) + " device " + std::to_string(f.device) +
                                  " function " + std::to_string(f.function) + " is already taken by \"" +
                                  other.name + "\"");
  }
  s.pci_functions.push_back(f);
}

// Reads the disk's place on the platform, then where its contents come from: a host image file, an
// ESP directory, or the files listed in the scenario. The first two exclude each other and the
// listed files.
void ParseDisk(const Object &obj, Scenario &s) {
  ScenarioDisk d;
  d.name = Name(obj.Required("name"));
  const Node parent = obj.Required("parent");
  const auto &wanted = String(parent);
  // Bridges are excluded, so a disk cannot hang directly off one.
  const auto f = std::find_if(s.pci_functions.begin(), s.pci_functions.end(),
                              [&](const ScenarioPciFunction &p) { return p.name == wanted && !p.is_bridge; });
  if (f == s.pci_functions.end())
    parent.Fail("\"" + wanted + "\" is not a PCI function (not a bridge) listed before this disk");
  d.pci_function = static_cast<size_t>(f - s.pci_functions.begin());
  const Node bus = obj.Required("bus");
  if (String(bus) != "usb" && String(bus) != "sata" && String(bus) != "nvme")
    bus.Fail("expected \"usb\", \"sata\" or \"nvme\"");
  d.usb = String(bus) == "usb";
  d.nvme = String(bus) == "nvme";
  // An NVMe number starts at 1, while USB and SATA ports start at 0.
  d.port = static_cast<uint8_t>(d.nvme ? Unsigned(obj.Required("port"), 255, 1)
                                       : Unsigned(obj.Required("port"), 255));
  const auto image = obj.Optional("image_file");
  const auto esp = obj.Optional("esp_directory");
  if (image && esp) esp->Fail("a disk is an image file or an ESP directory, not both");
  // At most one of the two is set by now, so the body runs once or not at all, and testing image
  // is enough to tell the kind.
  for (const auto &source : {image, esp}) {
    if (!source) continue;
    d.kind = image ? ScenarioDisk::Kind::kImageFile : ScenarioDisk::Kind::kEspDirectory;
    d.source = String(*source);
    // A NUL inside the name would cut it short once it is passed on as a C string.
    if (d.source.empty() || d.source.find('\0') != std::string::npos) source->Fail("expected a file name");
    // The contents decide the partition and files here, so giving them as well is refused rather
    // than ignored.
    for (const char *key : {"partition", "files"})
      if (obj.Has(key)) obj.Member(key).Fail("comes from the disk's own contents here");
  }
  // Handles both GUID keys through a pointer to the field each one fills. This must follow the
  // loop above, which sets the kind tested here.
  for (auto [key, slot] :
       {std::pair{"disk_guid", &d.disk_guid}, std::pair{"partition_guid", &d.partition_guid}}) {
    const auto n = obj.Optional(key);
    if (!n) continue;
    if (d.kind != ScenarioDisk::Kind::kEspDirectory) n->Fail("only an ESP directory has GUIDs to set");
    *slot = ParseGuid(String(*n));
    if (!*slot) n->Fail("expected a GUID such as 4F1C8E2A-7B3D-4E5F-9A61-2C3B4D5E6F70");
  }
  if (auto n = obj.Optional("removable")) d.removable = Boolean(*n);
  // Partition numbers count from 1, and 128 is the usual number of entries in a GPT.
  if (auto n = obj.Optional("partition")) d.partition = static_cast<uint32_t>(Unsigned(*n, 128, 1));
  if (auto n = obj.Optional("files")) {
    if (!n->value.is_array()) n->Fail("expected an array of files");
    for (size_t i = 0; i < n->value.size(); ++i) {
      const Object file(n->At(i), {"path", "image", "load_during_dispatch", "load_after_bds"});
      ScenarioFile sf;
      const Node path = file.Required("path");
      sf.path = String(path);
      if (sf.path.empty() || sf.path[0] != '\\')
        path.Fail("expected a path from the root, such as \\EFI\\BOOT\\BOOTX64.EFI");
      // The firmware sees the name as UTF-16 in one FilePath node, whose length is 16 bits.
      const auto name = Utf8ToUtf16(sf.path);
      // Checked before the length, because the limit is counted in UTF-16 units: a character
      // outside the basic plane takes two.
      if (!name) path.Fail("expected valid UTF-8 text");
      if (name->size() > kMaxFilePathNameUnits)
        path.Fail("a file path node holds at most " + std::to_string(kMaxFilePathNameUnits) +
                  " UTF-16 characters; this one has " + std::to_string(name->size()));
      const Node image = file.Required("image");
      sf.image = Name(image);
      // A dot joins name parts (LoadOptionsApp.signed) and never leads: no way out of test_apps.
      const bool plain = std::all_of(sf.image.begin(), sf.image.end(),
                                     [](char c) {
                                       // isalnum is undefined for negative values, and a UTF-8
                                       // byte above 0x7F is negative where char is signed.
                                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                                              c == '-' || c == '.';
                                     }) &&
                         sf.image[0] != '.' && sf.image.find("..") == std::string::npos;
      // LoadOptionsApp.signed passes, while .hidden, a..b and a name with a slash are refused.
      if (!plain)
        image.Fail(
            "expected a test application name (letters, digits, _, - and inner dots), such as LoadOptionsApp "
            "or "
            "LoadOptionsApp.signed");
      if (auto l = file.Optional("load_during_dispatch")) sf.load_during_dispatch = Boolean(*l);
      if (auto l = file.Optional("load_after_bds")) sf.load_after_bds = Boolean(*l);
      // Tests the values rather than the keys, so both may be present as long as one is false.
      if (sf.load_during_dispatch && sf.load_after_bds)
        file.Member("load_after_bds").Fail("a file is loaded once: during dispatch or after the BDS entry");
      d.files.push_back(sf);
    }
  }
  s.disks.push_back(d);
}

// Takes the first list by value, so a braced list can be extended and returned without touching
// the second one.
std::vector<std::string> WithKeys(std::vector<std::string> keys, const std::vector<std::string> &more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// Handles the list in a single pass and appends as it goes, which is why parents must precede
// their children. Device names are unique across the three kinds, because other entries refer to
// devices by name.
void ParseDevices(const Node &n, Scenario &s) {
  if (!n.value.is_array()) n.Fail("expected an array");
  std::set<std::string> names;
  for (size_t i = 0; i < n.value.size(); ++i) {
    const Node item = n.At(i);
    if (!item.value.is_object()) item.Fail("expected an object");
    // The type is read before an Object is made, since the keys to accept depend on it. With no
    // value to attach a failure to, the path is written out by hand.
    if (!item.value.contains("type"))
      throw ScenarioError(item.path + ".type: missing (root_bridge, pci or disk)");
    const Node type{item.value.at("type"), item.path + ".type"};
    const std::string &kind = String(type);
    if (kind == "root_bridge") {
      ParseRootBridge(Object(item, {"type", "name", "uid", "segment", "bus"}), s);
    } else if (kind == "disk") {
      // The keys of DiskDeviceKeys join the accepted list because ParseDiskDevice is handed the
      // same object, after ParseDisk has appended the disk. The pci branch is arranged the same
      // way.
      const Object disk(item,
                        WithKeys({"type", "name", "parent", "bus", "port", "removable", "partition", "files",
                                  "image_file", "esp_directory", "disk_guid", "partition_guid"},
                                 DiskDeviceKeys()));
      ParseDisk(disk, s);
      ParseDiskDevice(disk, s);
    } else if (kind == "pci") {
      const Object pci(
          item, WithKeys({"type", "name", "parent", "device", "function", "secondary_bus", "vendor_id",
                          "device_id", "class", "subclass", "prog_if", "attributes", "supported_attributes"},
                         PciDeviceKeys()));
      ParsePciFunction(pci, s);
      ParsePciDevice(pci, s);
    } else {
      type.Fail("expected root_bridge or pci (or disk)");
    }
    // Each branch has already required the name through its parser, so at() finds it here.
    const std::string &name = item.value.at("name").get_ref<const std::string &>();
    if (!names.insert(name).second)
      Node{item.value.at("name"), item.path + ".name"}.Fail("\"" + name + "\" names two devices");
  }
}

// 64 hex digits make the 32 bytes of a SHA-256 digest; another length is refused along with text
// that is not hex.
Bytes Digest(const Node &n) {
  const auto bytes = n.value.is_string() ? ParseHex(n.value.get_ref<const std::string &>()) : std::nullopt;
  if (!bytes || bytes->size() != 32) n.Fail("expected a SHA-256 digest as 64 hex digits");
  return *bytes;
}

// Reads one of three sources: a certificate file, a ready-made signature list file, or digests
// written in the scenario. The certificate field holds the file name for both file kinds, so
// readers must look at kind first.
ScenarioSignatureList SignatureList(const Node &n) {
  const Object obj(n, {"x509", "sha256", "esl", "owner"});
  ScenarioSignatureList list;
  // Adding the three flags catches both none and more than one with a single test.
  if (int{obj.Has("x509")} + int{obj.Has("sha256")} + int{obj.Has("esl")} != 1)
    obj.Fail("needs exactly one of x509 (a DER file), sha256 and esl (a signature list file)");
  if (auto e = obj.Optional("esl")) {
    list.kind = ScenarioSignatureList::kListFile;
    list.certificate = Name(*e);
    // A leading slash would make the path absolute instead of relative to the binaries directory.
    if (list.certificate[0] == '/')
      e->Fail("expected a path relative to the binaries directory, such as loader_disks/dbx.esl");
    if (obj.Has("owner")) obj.Member("owner").Fail("a signature list file names its owners itself");
  } else if (auto x = obj.Optional("x509")) {
    list.kind = ScenarioSignatureList::kX509;
    list.certificate = Name(*x);
  } else {
    list.kind = ScenarioSignatureList::kSha256;
    const Node d = obj.Member("sha256");
    // A single digest and an array of digests end up in the same list; an empty array is refused
    // because it would describe a list without entries.
    if (d.value.is_array()) {
      if (d.value.empty()) d.Fail("expected at least one digest");
      for (size_t i = 0; i < d.value.size(); ++i) list.digests.push_back(Digest(d.At(i)));
    } else {
      list.digests.push_back(Digest(d));
    }
  }
  if (auto o = obj.Optional("owner")) list.owner = Guid(*o);
  return list;
}

// Each variable takes its contents either from one of the data keys or from signature_list, which
// is stored in parsed form and leaves data unset.
void ParseVariables(const Node &n, Scenario &s) {
  if (!n.value.is_array()) n.Fail("expected an array");
  std::set<std::pair<std::string, std::string>> listed;
  for (size_t i = 0; i < n.value.size(); ++i) {
    std::vector<std::string> keys = {"name", "guid", "attributes", "signature_list"};
    keys.insert(keys.end(), DataKeys().begin(), DataKeys().end());
    const Object obj(n.At(i), keys);
    ScenarioVariable v;
    v.name = Name(obj.Required("name"));
    if (!Utf8ToUtf16(v.name)) obj.Member("name").Fail("expected valid UTF-8 text");
    // UEFI variable names end at the first NUL, so one inside the name would silently shorten it.
    if (v.name.find('\0') != std::string::npos) obj.Member("name").Fail("a variable name cannot hold NUL");
    v.guid = Guid(obj.Required("guid"));
    // The default when attributes is absent is NV, BS and RT, which is 7.
    v.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if (auto a = obj.Optional("attributes")) {
      v.attributes = static_cast<uint32_t>(Flags(*a, kVariableAttributeNames, 0xFFFFFFFF));
      // Unknown bits can come only from the numeric form: 0x47 leaves 0x40 and fails, whereas a
      // list of names is made of known bits.
      const uint32_t unknown = v.attributes & ~0x3Fu;  // NV, BS, RT, HR, AT, TA
      if (unknown != 0) a->Fail("unknown attribute bits " + HexNumber(unknown));
      // Applies to both forms: ["NV", "RT"] is 5, lacks bit 2 and is refused.
      if ((v.attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
        a->Fail("a variable the firmware can read needs BS (BOOTSERVICE_ACCESS)");
    }
    if (auto l = obj.Optional("signature_list")) {
      for (const auto &k : DataKeys())
        if (obj.Has(k)) obj.Member(k).Fail("give the data once (also has signature_list)");
      v.signature_list = SignatureList(*l);
    } else {
      v.data = Data(obj);
    }
    // The GUID is compared in the text form made from the parsed value, so an alias and the same
    // GUID spelled out count as one variable. The same name under another GUID is allowed.
    if (!listed.emplace(v.name, GuidToString(v.guid)).second)
      obj.Member("name").Fail("\"" + v.name + "\" under " + GuidToString(v.guid) + " is listed twice");
    s.variables.push_back(std::move(v));
  }
}

// GUID HOBs are kept in the order given, and a GUID may appear more than once.
void ParseHobs(const Node &n, Scenario &s) {
  const Object obj(n, {"present", "boot_mode", "guid_hobs"});
  if (auto p = obj.Optional("present")) s.hobs.present = Boolean(*p);
  if (auto b = obj.Optional("boot_mode")) s.hobs.boot_mode = static_cast<uint32_t>(Unsigned(*b, 0xFFFFFFFF));
  if (auto g = obj.Optional("guid_hobs")) {
    if (!g->value.is_array()) g->Fail("expected an array");
    for (size_t i = 0; i < g->value.size(); ++i) {
      std::vector<std::string> keys = {"guid"};
      keys.insert(keys.end(), DataKeys().begin(), DataKeys().end());
      const Object hob(g->At(i), keys);
      s.hobs.guid_hobs.push_back({Guid(hob.Required("guid")), Data(hob)});
    }
  }
  // Asking for no HOB list while describing its contents is a contradiction, so it is refused
  // instead of dropping the contents.
  if (!s.hobs.present && (obj.Has("boot_mode") || obj.Has("guid_hobs")))
    obj.Member("present").Fail("false leaves no HOB list to hold boot_mode or guid_hobs");
}

// A platform protocol is given as true/false or as an object with "present" and its options.
std::optional<Object> ProtocolObject(const Node &n, bool &present, std::vector<std::string> options) {
  // The plain boolean form sets present and returns nothing, which tells the caller that there are
  // no options to read.
  if (n.value.is_boolean()) {
    present = n.value.get<bool>();
    return std::nullopt;
  }
  if (!n.value.is_object()) n.Fail("expected true, false or an object");
  // Adds present to the accepted keys here, so callers list just their own options.
  options.insert(options.begin(), "present");
  Object obj(n, options);
  // Writing an object at all switches the protocol on: {"hex": "..."} means present, and turning
  // it off takes an explicit false.
  present = obj.Has("present") ? Boolean(obj.Member("present")) : true;
  return obj;
}

// Options together with "present": false are refused, since there would be no services to apply
// them to.
void ParseMeasuredBoot(const Node &n, ScenarioProtocols &p) {
  if (auto o = ProtocolObject(n, p.measured_boot, {"measure_gpt_disk", "tcg"})) {
    if (auto m = o->Optional("measure_gpt_disk")) p.measure_gpt_disk = Boolean(*m);
    if (auto t = o->Optional("tcg")) p.tcg = Boolean(*t);
    if (!p.measured_boot && (o->Has("measure_gpt_disk") || o->Has("tcg")))
      o->Member("present").Fail("false leaves no measured-boot services to set measure_gpt_disk or tcg for");
  }
}

void ParseProtocols(const Node &n, Scenario &s) {
  const Object obj(n, {"step_progress", "boot_perf_stamp", "platform_info", "measured_boot"});
  auto &p = s.protocols;
  if (auto m = obj.Optional("step_progress")) ProtocolObject(*m, p.step_progress, {});
  if (auto m = obj.Optional("boot_perf_stamp")) {
    if (auto o = ProtocolObject(*m, p.boot_perf_stamp, {"install_before_step"}))
      if (auto step = o->Optional("install_before_step")) {
        // The lowest step accepted is 1, which leaves 0 to mean that no step was asked for; the
        // check below depends on that.
        p.boot_perf_stamp_before_step = static_cast<int>(Unsigned(*step, kBdsStepCount, 1));
      }
  }
  // Made after both members were read, so the order of the keys in the JSON does not matter.
  if (p.boot_perf_stamp_before_step != 0 && !p.step_progress)
    obj.Member("boot_perf_stamp")
        .Fail("install_before_step needs step_progress: steps are known by its calls");
  // Starts with 13 zero bytes, the smallest size accepted below, so the data is long enough even
  // when no hex is given. Longer hex is kept whole.
  p.platform_info_data.assign(13, 0);
  if (auto m = obj.Optional("platform_info")) {
    if (auto o = ProtocolObject(*m, p.platform_info, {"hex"}))
      if (auto h = o->Optional("hex")) {
        const auto bytes = ParseHex(String(*h));
        if (!bytes) h->Fail("expected pairs of hex digits");
        if (bytes->size() < 13)
          h->Fail("the boot manager copies 13 bytes of this interface; give at least 13");
        p.platform_info_data = *bytes;
      }
  }
  if (auto m = obj.Optional("measured_boot")) ParseMeasuredBoot(*m, p);
}

// Keeps the drivers in the order given. An empty array is refused; leaving the key out is the way
// to get the default pair.
void ParseDrivers(const Node &n, Scenario &s) {
  if (!n.value.is_array()) n.Fail("expected an array of driver names");
  if (n.value.empty()) n.Fail("expected at least one driver");
  for (size_t i = 0; i < n.value.size(); ++i) {
    const Node item = n.At(i);
    const std::string &name = Name(item);
    // Unlike a test application name, a driver name may not contain dots.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (!plain) item.Fail("expected a driver module name (letters, digits, _ and -), such as BootManagerDxe");
    if (std::find(s.drivers.begin(), s.drivers.end(), name) != s.drivers.end())
      item.Fail("\"" + name + "\" is listed twice");
    s.drivers.push_back(name);
  }
}

// nlohmann keeps the last of two equal keys; a scenario with a repeated key is refused instead,
// since one of the two values would be silently lost.
json ParseStrict(const std::string &text) {
  json j;
  try {
    // Parses into a document first, so the search for repeated keys below runs on text known to be
    // valid JSON.
    j = json::parse(text);
  } catch (const json::parse_error &e) {
    std::string what = e.what();
    const auto at = what.find("parse error");
    throw ScenarioError("scenario: not valid JSON: " + (at == std::string::npos ? what : what.substr(at)));
  } catch (const json::out_of_range &e) {
    // A number no double can hold (1e400): JSON text the scenario cannot be built from.
    std::string what = e.what();
    // This message has no such phrase to look for, so the text after the bracketed prefix is
    // taken; the 2 skips the bracket and the space.
    const auto at = what.find("] ");
    throw ScenarioError("scenario: not valid JSON: " +
                        (at == std::string::npos ? what : what.substr(at + 2)));
  }
  // Works on the text because the document has already lost one of the two values.
  if (const std::optional<std::string> repeated = FirstRepeatedKey(text))
    throw ScenarioError("scenario: the key \"" + *repeated + "\" appears twice in one object");
  return j;
}

}  // namespace

// The one list of data keys, shared by variables and HOBs for both the accepted keys and the error
// messages. Data gives each entry its meaning, so the two must change together.
const std::vector<std::string> &DataKeys() {
  static const std::vector<std::string> kKeys = {"hex", "utf16", "u8", "u16", "u32", "u64"};
  return kKeys;
}

// The writes key is required, but its array may be empty, which gives a package that writes
// nothing. A single write covers 1 to 0x100000 bytes.
ScenarioBiosGuardPackage ParseBiosGuardPackage(const Node &n) {
  const Object obj(n, {"writes", "bad_certificate"});
  ScenarioBiosGuardPackage p;
  const Node writes = obj.Required("writes");
  if (!writes.value.is_array()) writes.Fail("expected an array");
  for (size_t i = 0; i < writes.value.size(); ++i) {
    const Object w(writes.At(i), {"offset", "byte", "size"});
    ScenarioFlashWrite fw;
    fw.offset = static_cast<uint32_t>(Unsigned(w.Required("offset"), 0xFFFFFFFF));
    fw.byte = static_cast<uint8_t>(Unsigned(w.Required("byte"), 255));
    fw.size = static_cast<uint32_t>(Unsigned(w.Required("size"), 0x100000, 1));
    p.writes.push_back(fw);
  }
  if (auto b = obj.Optional("bad_certificate")) p.bad_certificate = Boolean(*b);
  return p;
}

// Builds the whole description in a local value and stores it at the end, after the last check.
void ParseBiosGuard(const Node &n, Scenario &s) {
  const Object obj(n, {"image", "available", "enabled", "top_swap", "flash_size", "failures", "before_step"});
  ScenarioBiosGuard bg;
  const Object image(obj.Required("image"), {"type", "flash_order", "positions", "regions"});
  if (auto t = image.Optional("type")) {
    const std::string &type = String(*t);
    // The size is tested first, so type[0] is read from a string of exactly one character.
    if (type.size() != 1 || type[0] < 'a' || type[0] > 'f') t->Fail("expected one letter \"a\" to \"f\"");
    bg.type = type[0];
  }
  if (auto f = image.Optional("flash_order")) bg.flash_order = Boolean(*f);
  // Read before positions, whose length has to match the number of regions.
  const Node regions = image.Required("regions");
  if (!regions.value.is_array() || regions.value.empty()) regions.Fail("expected a non-empty array");
  for (size_t i = 0; i < regions.value.size(); ++i) {
    const Object r(regions.At(i), {"flag", "name", "packages"});
    ScenarioBiosGuardRegion region;
    if (auto f = r.Optional("flag")) region.flag = static_cast<unsigned>(Unsigned(*f, 9));
    region.name = Name(r.Required("name"));
    if (region.name.find_first_of(" \r\n") != std::string::npos)
      r.Member("name").Fail("a name has no spaces or line ends");
    const Node packages = r.Required("packages");
    if (!packages.value.is_array()) packages.Fail("expected an array");
    for (size_t k = 0; k < packages.value.size(); ++k)
      region.packages.push_back(ParseBiosGuardPackage(packages.At(k)));
    bg.regions.push_back(region);
  }
  // Positions are optional, but a partial list is refused: three regions need exactly three
  // numbers from 0 to 255.
  if (auto p = image.Optional("positions")) {
    if (!p->value.is_array() || p->value.size() != bg.regions.size())
      p->Fail("expected one position per region (" + std::to_string(bg.regions.size()) + ")");
    for (size_t i = 0; i < p->value.size(); ++i)
      bg.positions.push_back(static_cast<uint8_t>(Unsigned(p->At(i), 255)));
  }
  if (auto a = obj.Optional("available")) bg.available = Boolean(*a);
  if (auto e = obj.Optional("enabled")) bg.enabled = Boolean(*e);
  if (auto t = obj.Optional("top_swap")) {
    const Object ts(*t, {"lpc", "spi"});
    if (auto l = ts.Optional("lpc")) bg.lpc_top_swap = Boolean(*l);
    if (auto x = ts.Optional("spi")) bg.spi_top_swap = Boolean(*x);
  }
  // From 0x1000, which is 4 KiB, up to 0x4000000, which is 64 MiB.
  if (auto f = obj.Optional("flash_size"))
    bg.flash_size = static_cast<uint32_t>(Unsigned(*f, 0x4000000, 0x1000));
  // Failures left out keep the defaults of ScenarioBiosGuard. The three run values are capped at
  // 1000, while the verdict may be a full 64-bit number.
  if (auto f = obj.Optional("failures")) {
    const Object fail(*f, {"refuse_run", "flash_error_run", "reset_after_run", "validation_verdict"});
    if (auto v = fail.Optional("refuse_run")) bg.refuse_run = static_cast<uint32_t>(Unsigned(*v, 1000));
    if (auto v = fail.Optional("flash_error_run"))
      bg.flash_error_run = static_cast<uint32_t>(Unsigned(*v, 1000));
    if (auto v = fail.Optional("reset_after_run"))
      bg.reset_after_run = static_cast<uint32_t>(Unsigned(*v, 1000));
    if (auto v = fail.Optional("validation_verdict")) bg.validation_verdict = Unsigned(*v, ~0ULL);
  }
  // Accepts 72 to 76, both included.
  if (auto b = obj.Optional("before_step")) bg.before_step = static_cast<int>(Unsigned(*b, 76, 72));
  // Reads what ParseProtocols stored, so the protocols section has to be parsed before this one.
  if (!s.protocols.step_progress)
    obj.Fail("needs protocols.step_progress: the image is handed over from the step-progress call");
  s.bios_guard = bg;
}

// Calls the section parsers in a fixed order, whatever the order of the keys in the JSON. Keep
// protocols ahead of bios_guard, and platform ahead of the fast_boot check.
Scenario ParseScenario(const std::string &json_text) {
  const json root = ParseStrict(json_text);
  if (!root.is_object()) throw ScenarioError("scenario: expected a JSON object at the top");
  // The root has an empty path, so the paths in errors begin with the section's own name.
  const Object top(Node{root, ""}, WithKeys({"name", "description", "devices", "variables", "hobs",
                                             "protocols", "drivers", "bios_guard", "platform", "fast_boot"},
                                            DeviceModelSections()));
  Scenario s;
  if (auto n = top.Optional("name")) s.name = String(*n);
  if (auto n = top.Optional("description")) s.description = String(*n);
  if (auto n = top.Optional("devices")) ParseDevices(*n, s);
  if (auto n = top.Optional("variables")) ParseVariables(*n, s);
  if (auto n = top.Optional("hobs")) ParseHobs(*n, s);
  if (auto n = top.Optional("protocols")) ParseProtocols(*n, s);
  // Covers a scenario without a protocols section, where ParseProtocols did not run; afterwards
  // the data holds at least 13 bytes either way.
  if (s.protocols.platform_info_data.empty()) s.protocols.platform_info_data.assign(13, 0);
  if (auto n = top.Optional("drivers")) {
    ParseDrivers(*n, s);
  } else {
    // Used only when the key is absent; a given list replaces this pair and is not added to it.
    s.drivers = {"ImageSecurityDxe", "BootManagerDxe"};
  }
  if (auto n = top.Optional("bios_guard")) ParseBiosGuard(*n, s);
  if (auto n = top.Optional("platform")) ParsePlatformSection(n->value, n->path, s);
  ParseDeviceModelSections(top, s);
  if (auto n = top.Optional("fast_boot")) s.fast_boot = ParseScenarioFastBoot(n->value, n->path);
  // Both sections can ask for a boot engine, and just one of them may install it. The test needs
  // the results of both, so it comes last.
  if (s.fast_boot && s.fast_boot->boot_engine && s.platform.boot_engine)
    throw ScenarioError("fast_boot.boot_engine: the platform section installs the boot engine already");
  return s;
}

}  // namespace sim
