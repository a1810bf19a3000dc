/*
 * Checks how JSON text becomes a Scenario: what is read, what is filled in when left out, and what
 * is refused. The accepting tests parse one text and compare the resulting fields, among them
 * values the parser derives, such as bus numbers, parent indices and little-endian variable data.
 * The refusing tests run tables of faulty texts and compare the start of the ScenarioError
 * message, which opens with the path of the offending field. The tests share no state, and the
 * last one reads a scenario from the source tree, so that file must stay in step with its checks.
 */
#include "platform_sim/machine/scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "firmware_support/uefi/protocols/pci_io.h"
#include "platform_sim/machine/guid_text.h"

namespace sim {
namespace {

// A small valid scenario the error cases below break one field at a time.
std::string WithDevices(const std::string &devices) {
  // PCI0 is already devices[0], so the first device a test passes is reported as devices[1], and
  // one placed after another as devices[2]. The argument must not be empty, because the comma
  // before it would then leave invalid JSON.
  return R"({"name": "t", "devices": [{"type": "root_bridge", "name": "PCI0"},)" + devices + "]}";
}

// Mixes the accepted spellings on purpose: numbers as JSON numbers and as hex text, attributes as
// names and as a bit mask, GUIDs by alias, with braces and without. The checks then show that the
// different forms end in the same kind of value.
TEST(ScenarioParse, ReadsEveryPartOfAFullScenario) {
  const Scenario s = ParseScenario(R"({
    "name": "demo", "description": "two bridges",
    "devices": [
      {"type": "root_bridge", "name": "PCI0"},
      {"type": "root_bridge", "name": "PCI1", "uid": 7, "segment": 1, "bus": "0x80"},
      {"type": "pci", "name": "gpu", "device": 2, "class": 3, "subclass": 0, "vendor_id": "0x8086",
       "device_id": 39497, "attributes": ["io", "memory"]},
      {"type": "pci", "name": "nic", "parent": "PCI1", "device": 0, "function": 1, "class": "0x02",
       "subclass": 0, "prog_if": 0, "attributes": 16384, "supported_attributes": ["embedded_rom", "io"]},
      {"type": "pci", "name": "port", "device": 28, "class": 6, "subclass": 4, "secondary_bus": 3},
      {"type": "pci", "name": "ssd", "parent": "port", "device": 0, "class": 1, "subclass": 8}
    ],
    "variables": [
      {"name": "Timeout", "guid": "global", "u16": 5},
      {"name": "Lang", "guid": "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}", "attributes": ["BS", "RT"], "hex": "65 6E 67"}
    ],
    "hobs": {"boot_mode": 18, "guid_hobs": [{"guid": "01368881-c4ad-4b1d-b631-d57a8ec8db6b", "u32": [1, 2]}]},
    "protocols": {"step_progress": true, "boot_perf_stamp": {"install_before_step": 75},
                  "platform_info": {"hex": "00112233445566778899AABBCC"}},
    "drivers": ["ImageSecurityDxe", "BootManagerDxe"]
  })");
  EXPECT_EQ(s.name, "demo");
  ASSERT_EQ(s.root_bridges.size(), 2u);
  // PCI0 gives no uid and gets 0, which is why PCI1 has to name a different one.
  EXPECT_EQ(s.root_bridges[0].uid, 0u);
  EXPECT_EQ(s.root_bridges[1].uid, 7u);
  EXPECT_EQ(s.root_bridges[1].segment, 1);
  EXPECT_EQ(s.root_bridges[1].bus, 0x80);
  ASSERT_EQ(s.pci_functions.size(), 4u);
  const auto &gpu = s.pci_functions[0];
  // No parent was given, so the function goes under the first root bridge.
  EXPECT_EQ(gpu.root_bridge, 0u);
  EXPECT_EQ(gpu.device, 2);
  EXPECT_EQ(gpu.class_code, 3);
  // Given in decimal; 39497 is 0x9A49.
  EXPECT_EQ(gpu.device_id, 39497);
  EXPECT_EQ(gpu.attributes, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY);
  // Unless given, the supported set adds what every PCI function can do.
  EXPECT_EQ(gpu.supported_attributes,
            EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  // The counterpart to gpu: it names its parent, gives its attributes as a number and lists its
  // supported set itself.
  const auto &nic = s.pci_functions[1];
  EXPECT_EQ(nic.root_bridge, 1u);
  EXPECT_EQ(nic.bus, 0x80);  // the root bridge's first bus
  EXPECT_EQ(nic.function, 1);
  EXPECT_EQ(nic.class_code, 2);
  // 16384 is 0x4000, the embedded ROM bit, so a plain number and the name embedded_rom mean the
  // same.
  EXPECT_EQ(nic.attributes, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
  // A supported set that is given is taken as it stands: bus mastering is not added here as it was
  // for gpu.
  EXPECT_EQ(nic.supported_attributes, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM | EFI_PCI_IO_ATTRIBUTE_IO);
  // -1 marks a function directly on a root bridge; 0 could not serve, as it is a valid index into
  // the PCI functions.
  EXPECT_EQ(nic.parent_bridge, -1);
  const auto &port = s.pci_functions[2], &ssd = s.pci_functions[3];
  // Nothing in the scenario says "bridge": class 6 with subclass 4, the PCI-to-PCI bridge code,
  // makes it one.
  EXPECT_TRUE(port.is_bridge);
  EXPECT_EQ(port.secondary_bus, 3);
  EXPECT_FALSE(ssd.is_bridge);
  // The index of port among the PCI functions, after gpu at 0 and nic at 1. The two root bridges
  // are not counted.
  EXPECT_EQ(ssd.parent_bridge, 2);
  // Taken over through the bridge: ssd names only port as its parent, and port sits under PCI0.
  EXPECT_EQ(ssd.root_bridge, 0u);
  EXPECT_EQ(ssd.bus, 3);  // the bridge's secondary bus
  ASSERT_EQ(s.variables.size(), 2u);
  // No attributes were given, so the default applies: NV (1), BS (2) and RT (4) make 7.
  EXPECT_EQ(s.variables[0].attributes, 7u);
  // The u16 value 5 is stored low byte first, as two bytes.
  EXPECT_EQ(s.variables[0].data, (Bytes{5, 0}));
  // The braced text in the scenario spells out the same GUID that the alias "global" stands for.
  EXPECT_TRUE(s.variables[1].guid == EFI_GLOBAL_VARIABLE_GUID);
  // BS (2) and RT (4) without NV (1) make 6, so a given list replaces the default instead of
  // adding to it.
  EXPECT_EQ(s.variables[1].attributes, 6u);
  // Spaces between the hex pairs are skipped: 65 6E 67 gives the three letters, with no terminator
  // added.
  EXPECT_EQ(s.variables[1].data, (Bytes{'e', 'n', 'g'}));
  EXPECT_TRUE(s.hobs.present);
  EXPECT_EQ(s.hobs.boot_mode, 0x12u);
  ASSERT_EQ(s.hobs.guid_hobs.size(), 1u);
  // The input was lower case without braces. Comparing the printed form shows that parsing ignores
  // case and that printing settles on upper case with braces.
  EXPECT_EQ(GuidToString(s.hobs.guid_hobs[0].guid), "{01368881-C4AD-4B1D-B631-D57A8EC8DB6B}");
  // An array of u32 is laid out back to back, four bytes each with the low byte first, so [1, 2]
  // takes eight bytes.
  EXPECT_EQ(s.hobs.guid_hobs[0].data, (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_TRUE(s.protocols.step_progress);
  // boot_perf_stamp was given as an object without a plain true; the object itself switches the
  // protocol on and carries its setting.
  EXPECT_TRUE(s.protocols.boot_perf_stamp);
  EXPECT_EQ(s.protocols.boot_perf_stamp_before_step, 75);
  EXPECT_TRUE(s.protocols.platform_info);
  // Exactly 13 bytes, the length the parser insists on for this protocol; a shorter value is
  // refused in the error cases below.
  EXPECT_EQ(s.protocols.platform_info_data.size(), 13u);
  EXPECT_EQ(s.drivers, (std::vector<std::string>{"ImageSecurityDxe", "BootManagerDxe"}));
}

// An empty object is a valid scenario, so each part needs a usable default. Changing one of these
// values changes the meaning of every scenario that leaves the part out.
TEST(ScenarioParse, DefaultsOfAnEmptyScenario) {
  const Scenario s = ParseScenario("{}");
  EXPECT_TRUE(s.root_bridges.empty());
  // The HOB list exists unless a scenario turns it off, whereas the protocols checked below stay
  // off until asked for.
  EXPECT_TRUE(s.hobs.present);
  EXPECT_EQ(s.hobs.boot_mode, 0u);
  EXPECT_FALSE(s.protocols.step_progress);
  EXPECT_FALSE(s.protocols.boot_perf_stamp);
  EXPECT_FALSE(s.protocols.platform_info);
  // The data has its full 13 zero bytes even while the protocol is off, so its size holds either
  // way.
  EXPECT_EQ(s.protocols.platform_info_data, Bytes(13, 0));
  // With no drivers key these two modules are listed in this order. An empty array is not a way to
  // ask for them: it is refused.
  EXPECT_EQ(s.drivers, (std::vector<std::string>{"ImageSecurityDxe", "BootManagerDxe"}));
}

// Each way of writing variable data is tried alone and compared byte by byte, which pins down both
// the width and the byte order.
TEST(ScenarioParse, DataEncodings) {
  struct Case {
    // A complete "key": value pair, pasted into the variable object as its last member.
    std::string field;
    Bytes expected;
  };
  // Integers go low byte first: 0x0302 becomes 02 03, and 0x12345678 becomes 78 56 34 12. A single
  // number and an array are both accepted. The accented letter is two bytes in UTF-8 but one
  // UTF-16 unit, 0x00E9, so with its terminator it takes four bytes. The u64 value is 2^64 - 1,
  // which a detour through a signed or floating-point number would not keep.
  const Case cases[] = {
      {R"("hex": "01 ab CD")", {0x01, 0xAB, 0xCD}},
      {R"("utf16": "Ab")", {'A', 0, 'b', 0, 0, 0}},  // with its terminator
      {R"("utf16": "é")", {0xE9, 0, 0, 0}},
      {R"("u8": [1, 255])", {1, 255}},
      {R"("u16": [1, "0x0302"])", {1, 0, 2, 3}},
      {R"("u32": "0x12345678")", {0x78, 0x56, 0x34, 0x12}},
      {R"("u64": 18446744073709551615)", Bytes(8, 0xFF)},
  };
  for (const auto &c : cases) {
    const Scenario s = ParseScenario(R"({"variables": [{"name": "V", "guid": "global", )" + c.field + "}]}");
    // at() throws when no variable was read, so such a failure shows up as an exception instead of
    // an access past the end.
    EXPECT_EQ(s.variables.at(0).data, c.expected) << c.field;
  }
}

// Each text is meant to fail at the named field. The message is part of what scenario writers rely
// on, so rewording one in the parser means changing its case here too.
TEST(ScenarioParse, RefusesMalformedScenariosNamingTheField) {
  struct Case {
    std::string json;
    // The start of the message. Where the full text goes on, for instance with a list of accepted
    // names, the case may stop early.
    std::string message;
  };
  // A valid device to build on: it takes device 2 on bus 0 and pushes the faulty entry to
  // devices[2]. The cases for a taken slot, a repeated name and a parent that is not a bridge
  // depend on these exact values.
  const std::string gpu = R"({"type": "pci", "name": "gpu", "device": 2, "class": 3, "subclass": 0})";
  // Some numbers need working out. The mask 0x1007 is the known bits 7 plus 0x1000, and only the
  // latter is reported. A device path node has a 16-bit length: 65535 less 4 header bytes leaves
  // room for 32765 whole UTF-16 units, or 32764 without the NUL, so a backslash and 32764 letters
  // is one too many. The stray byte C3 stands in an ordinary literal because raw strings do not
  // process escapes, and those texts contain a line break, so their parse errors fall on the
  // second line.
  const Case cases[] = {
      // Numbers: range, sign, type, text form.
      {WithDevices(gpu + R"(, {"type": "pci", "name": "x", "device": 3, "class": 256, "subclass": 0})"),
       "devices[2].class: expected a number 0-255"},
      {WithDevices(R"({"type": "pci", "name": "x", "device": 3, "class": -1, "subclass": 0})"),
       "devices[1].class: expected a number 0-255"},
      {WithDevices(R"({"type": "pci", "name": "x", "device": 3, "class": "0x1FF", "subclass": 0})"),
       "devices[1].class: expected a number 0-255"},
      {WithDevices(R"({"type": "pci", "name": "x", "device": 3, "class": "3h", "subclass": 0})"),
       "devices[1].class: expected a number 0-255"},
      {WithDevices(R"({"type": "pci", "name": "x", "device": 3, "class": 1.5, "subclass": 0})"),
       "devices[1].class: expected a number 0-255"},
      {WithDevices(R"({"type": "pci", "name": "x", "device": 32, "class": 1, "subclass": 0})"),
       "devices[1].device: expected a number 0-31"},
      {WithDevices(R"({"type": "pci", "name": "x", "device": 3, "class": 1})"),
       "devices[1].subclass: missing"},
      // Keys: typos are refused, not ignored.
      {R"({"devics": []})",
       "devics: unknown field (known: name, description, devices, variables, hobs, "
       "protocols, drivers, bios_guard, platform, fast_boot, legacy_bios, built_in_shell)"},
      {WithDevices(R"({"type": "pci", "name": "x", "device": 3, "clas": 1, "subclass": 0})"),
       "devices[1].clas: unknown field"},
      {WithDevices(R"({"type": "usb", "name": "x"})"), "devices[1].type: expected root_bridge or pci"},
      {WithDevices(R"({"name": "x"})"), "devices[1].type: missing"},
      // Topology.
      {R"({"devices": [{"type": "pci", "name": "x", "device": 3, "class": 1, "subclass": 0}]})",
       "devices[0].parent: a PCI function needs a root bridge"},
      {WithDevices(
           R"({"type": "pci", "name": "x", "parent": "PCI9", "device": 3, "class": 1, "subclass": 0})"),
       "devices[1].parent: \"PCI9\" is not a root bridge or PCI bridge listed before this device"},
      {WithDevices(
           gpu +
           R"(, {"type": "pci", "name": "x", "parent": "gpu", "device": 3, "class": 1, "subclass": 0})"),
       "devices[2].parent: \"gpu\" is not a root bridge or PCI bridge"},
      {WithDevices(
           R"({"type": "pci", "name": "x", "device": 3, "class": 6, "subclass": 4, "secondary_bus": 0})"),
       "devices[1].secondary_bus: expected a number 1-255"},
      {WithDevices(
           R"({"type": "pci", "name": "x", "device": 3, "class": 6, "subclass": 4, "secondary_bus": 2},
                      {"type": "pci", "name": "y", "device": 4, "class": 6, "subclass": 4, "secondary_bus": 2})"),
       "devices[2].secondary_bus: bus 2 is already behind \"x\""},
      {WithDevices(gpu + R"(, {"type": "pci", "name": "y", "device": 2, "class": 1, "subclass": 0})"),
       "devices[2].device: bus 0 device 2 function 0 is already taken by \"gpu\""},
      {WithDevices(gpu + R"(, {"type": "pci", "name": "gpu", "device": 4, "class": 1, "subclass": 0})"),
       "devices[2].name: \"gpu\" names two devices"},
      {WithDevices(R"({"type": "root_bridge", "name": "PCI1", "uid": 0})"),
       "devices[1].uid: uid 0 is already used by root bridge \"PCI0\""},
      {WithDevices(
           R"({"type": "pci", "name": "x", "device": 3, "class": 1, "subclass": 0, "attributes": ["embedded_rom"],
                       "supported_attributes": ["io"]})"),
       "devices[1].supported_attributes: does not include every attribute"},
      {WithDevices(
           R"({"type": "pci", "name": "x", "device": 3, "class": 1, "subclass": 0, "attributes": ["rom"]})"),
       "devices[1].attributes[0]: expected one of isa_motherboard_io"},
      // Variables.
      {R"({"variables": [{"name": "V", "guid": "nope", "u8": 1}]})", "variables[0].guid: expected a GUID"},
      {R"({"variables": [{"name": "V", "guid": "{8BE4DF61-93CA-11D2-AA0D-00E098032B8}", "u8": 1}]})",
       "variables[0].guid: expected a GUID"},
      {R"({"variables": [{"name": "V", "guid": "global"}]})",
       "variables[0]: needs its data as one of hex, utf16"},
      {R"({"variables": [{"name": "V", "guid": "global", "u8": 1, "hex": "01"}]})",
       "variables[0].u8: give the data once (also has hex)"},
      {R"({"variables": [{"name": "V", "guid": "global", "u16": 70000}]})",
       "variables[0].u16: expected a number 0-65535"},
      {R"({"variables": [{"name": "V", "guid": "global", "u16": [1, -2]}]})",
       "variables[0].u16[1]: expected a number 0-65535"},
      {R"({"variables": [{"name": "V", "guid": "global", "hex": "123"}]})",
       "variables[0].hex: expected pairs of hex digits"},
      {R"({"variables": [{"name": "V", "guid": "global", "hex": ""}]})",
       "variables[0].hex: a variable or HOB needs at least one byte"},
      {R"({"variables": [{"name": "", "guid": "global", "u8": 1}]})",
       "variables[0].name: expected a non-empty name"},
      {R"({"variables": [{"name": "V", "guid": "global", "attributes": ["NV", "XX"], "u8": 1}]})",
       "variables[0].attributes[1]: expected one of NV, BS, RT"},
      {R"({"variables": [{"name": "V", "guid": "global", "attributes": "0x1007", "u8": 1}]})",
       "variables[0].attributes: unknown attribute bits 0x1000"},
      {R"({"variables": [{"name": "V\u0000", "guid": "global", "u8": 1}]})",
       "variables[0].name: a variable name cannot hold NUL"},
      {R"({"variables": [{"name": "V", "guid": "global", "attributes": 1, "u8": 1}]})",
       "variables[0].attributes: a variable the firmware can read needs BS"},
      {R"({"variables": [{"name": "V", "guid": "global", "u8": 1}, {"name": "V", "guid": "global", "u8": 2}]})",
       "variables[1].name: \"V\" under {8BE4DF61-93CA-11D2-AA0D-00E098032B8C} is listed twice"},
      // HOBs and protocols.
      {R"({"hobs": {"boot_mode": "S4"}})", "hobs.boot_mode: expected a number 0-0xFFFFFFFF"},
      {R"({"hobs": {"present": false, "boot_mode": 0}})", "hobs.present: false leaves no HOB list"},
      {R"({"hobs": {"guid_hobs": [{"guid": "global"}]}})", "hobs.guid_hobs[0]: needs its data"},
      {R"({"protocols": {"step_progress": "yes"}})",
       "protocols.step_progress: expected true, false or an object"},
      {R"({"protocols": {"step_progres": true}})", "protocols.step_progres: unknown field"},
      {R"({"protocols": {"boot_perf_stamp": {"install_before_step": 77}}})",
       "protocols.boot_perf_stamp.install_before_step: expected a number 1-76"},
      {R"({"protocols": {"boot_perf_stamp": {"install_before_step": 0}}})",
       "protocols.boot_perf_stamp.install_before_step: expected a number 1-76"},
      {R"({"protocols": {"boot_perf_stamp": {"install_before_step": 3}}})",
       "protocols.boot_perf_stamp: install_before_step needs step_progress"},
      {R"({"protocols": {"platform_info": {"hex": "0011"}}})",
       "protocols.platform_info.hex: the boot manager copies 13 bytes"},
      // Disks.
      {WithDevices(R"({"type": "disk", "name": "d", "parent": "PCI0", "bus": "usb", "port": 1})"),
       "devices[1].parent: \"PCI0\" is not a PCI function (not a bridge) listed before this disk"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "scsi", "port": 1})"),
       "devices[2].bus: expected \"usb\", \"sata\" or \"nvme\""},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 256})"),
       "devices[2].port: expected a number 0-255"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "partition": 0})"),
       "devices[2].partition: expected a number 1-128"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "EFI\\x.efi", "image": "App"}]})"),
       "devices[2].files[0].path: expected a path from the root"},
      // A name that is not UTF-8 (a stray byte, a lone surrogate) is no JSON text.
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\EFI\\B\u00f6t\\x.efi", "image": "App"}, {"path": "\\B)"
                         "\xC3"
                         R"(t", "image": "App"}]})"),
       "scenario: not valid JSON: parse error at line 2"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\B\ud800t", "image": "App"}]})"),
       "scenario: not valid JSON: parse error at line 2"},
      // One unit more than a FilePath node holds (4 bytes of header, the name and its NUL).
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\)" +
                   std::string(32764, 'a') + R"(", "image": "App"}]})"),
       "devices[2].files[0].path: a file path node holds at most 32764 UTF-16 characters; this one has "
       "32765"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\x.efi", "image": "../App"}]})"),
       "devices[2].files[0].image: expected a test application name"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\x.efi", "image": "App", "load": true}]})"),
       "devices[2].files[0].load: unknown field"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\x.efi", "image": ".App"}]})"),
       "devices[2].files[0].image: expected a test application name"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\x.efi", "image": "App..signed"}]})"),
       "devices[2].files[0].image: expected a test application name"},
      {WithDevices(gpu + R"(, {"type": "disk", "name": "d", "parent": "gpu", "bus": "usb", "port": 1,
           "files": [{"path": "\\x.efi", "image": "App", "load_during_dispatch": true, "load_after_bds": true}]})"),
       "devices[2].files[0].load_after_bds: a file is loaded once"},
      // Signature lists and measured boot.
      {R"({"variables": [{"name": "db", "guid": "image_security", "signature_list": {}}]})",
       "variables[0].signature_list: needs exactly one of x509"},
      {R"({"variables": [{"name": "db", "guid": "image_security",
           "signature_list": {"x509": "a.cer", "sha256": "00"}}]})",
       "variables[0].signature_list: needs exactly one of x509"},
      {R"({"variables": [{"name": "dbx", "guid": "image_security", "signature_list": {"sha256": "0011"}}]})",
       "variables[0].signature_list.sha256: expected a SHA-256 digest as 64 hex digits"},
      {R"({"variables": [{"name": "dbx", "guid": "image_security", "signature_list": {"sha256": []}}]})",
       "variables[0].signature_list.sha256: expected at least one digest"},
      {R"({"variables": [{"name": "db", "guid": "image_security", "signature_list": {"x509": "a.cer", "owner": "x"}}]})",
       "variables[0].signature_list.owner: expected a GUID"},
      {R"({"variables": [{"name": "db", "guid": "image_security", "hex": "00", "signature_list": {"x509": "a.cer"}}]})",
       "variables[0].hex: give the data once (also has signature_list)"},
      {R"({"protocols": {"measured_boot": {"present": false, "tcg": true}}})",
       "protocols.measured_boot.present: false leaves no measured-boot services"},
      {R"({"protocols": {"measured_boot": {"gpt": true}}})", "protocols.measured_boot.gpt: unknown field"},
      {R"({"drivers": []})", "drivers: expected at least one driver"},
      {R"({"drivers": ["../evil"]})", "drivers[0]: expected a driver module name"},
      {R"({"drivers": ["A", "A"]})", "drivers[1]: \"A\" is listed twice"},
      // The fast-boot platform.
      {R"({"fast_boot": {"policy": {"usb_mod": 2}}})", "fast_boot.policy.usb_mod: unknown field"},
      {R"({"fast_boot": {"policy": {"interrupt_poll_timeout": 65536}}})",
       "fast_boot.policy.interrupt_poll_timeout: expected a number 0-65535"},
      {R"({"fast_boot": {"policy": {"skip_classes": [[2]]}}})",
       "fast_boot.policy.skip_classes[0]: expected [class, subclass]"},
      {R"({"fast_boot": {"policy": {"usb_port_table": ["00"]}}})",
       "fast_boot.policy.usb_port_table[0]: expected 16 bytes as hex"},
      {R"({"fast_boot": {"engine_boots_recorded_option": true}})",
       "fast_boot.engine_boots_recorded_option: needs boot_engine"},
      {R"({"fast_boot": {"boots": [{}, {"delete_files": ["EFI\\X"]}]}})",
       "fast_boot.boots[1].delete_files[0]: expected a path from the root"},
      {R"({"fast_boot": {"boots": [{"variables": [{"name": "V", "guid": "global", "u8": 1}]}]}})",
       "fast_boot.boots[0].variables[0].attributes: missing"},
      {R"({"fast_boot": {"boots": [{"move_pci": [{"name": "x", "device": 32}]}]}})",
       "fast_boot.boots[0].move_pci[0].device: expected a number 0-31"},
      {R"({"fast_boot": {"device_init": [{"class": 1}]}})", "fast_boot.device_init[0]: expected class and ms"},
      {R"({"platform": {"boot_engine": true}, "fast_boot": {"boot_engine": true}})",
       "fast_boot.boot_engine: the platform section installs the boot engine already"},
      // The file as a whole.
      {"[]", "scenario: expected a JSON object at the top"},
      {R"({"name": "a",})", "scenario: not valid JSON: parse error at line 1"},
      {R"({"name": "a", "hobs": 1e400})", "scenario: not valid JSON: number overflow parsing '1e400'"},
      {R"({"name": "a", "name": "b"})", "scenario: the key \"name\" appears twice in one object"},
      {R"({"devices": {}})", "devices: expected an array"},
  };
  // Every case runs even if an earlier one fails, since neither macro in the body ends the test.
  for (const auto &c : cases) {
    try {
      ParseScenario(c.json);
      // Reached only when the parser accepted the text; without it, a check that vanished from the
      // parser would go unnoticed.
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ScenarioError &e) {
      // Cutting the message to the expected length makes this a prefix comparison. On a mismatch
      // both texts are printed, with the scenario that caused them.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << "scenario: " << c.json;
    }
  }
}

// The BIOS Guard update: its image and machine are read, and what cannot be built is refused.
TEST(ScenarioParse, BiosGuardUpdate) {
  // A BIOS Guard update is refused without step_progress, so this member goes into each text
  // except the one case that tests that rule.
  const std::string progress = R"("protocols": {"step_progress": true})";
  // One region with a single package and write. It is shared by the accepted scenario and the
  // faulty ones, so it has to stay valid by itself.
  const std::string region =
      R"({"flag": 9, "name": "ME", "packages": [{"writes": [{"offset": "0x2000", "byte": 62, "size": 16}]}]})";
  const Scenario s = ParseScenario(
      "{" + progress + R"(, "bios_guard": {"image": {"type": "c", "positions": [4],
      "regions": [)" +
      region + R"(]}, "top_swap": {"spi": true}, "failures": {"refuse_run": 2}, "before_step": 74}})");
  // The section is optional in the result; the assertion keeps the checks below from reading
  // through an empty value.
  ASSERT_TRUE(s.bios_guard);
  EXPECT_EQ(s.bios_guard->type, 'c');
  // One position for one region: the two counts have to agree, as a case below shows with two
  // positions for a single region.
  EXPECT_EQ(s.bios_guard->positions, (std::vector<uint8_t>{4}));
  ASSERT_EQ(s.bios_guard->regions.size(), 1u);
  EXPECT_EQ(s.bios_guard->regions[0].flag, 9u);
  EXPECT_EQ(s.bios_guard->regions[0].packages[0].writes[0].offset, 0x2000u);
  EXPECT_TRUE(s.bios_guard->spi_top_swap);
  // Only the SPI side was asked for under top_swap, and the LPC side stays off by itself.
  EXPECT_FALSE(s.bios_guard->lpc_top_swap);
  EXPECT_EQ(s.bios_guard->refuse_run, 2u);
  // 74 lies inside the accepted range of 72 to 76; the case below uses 71, just under it.
  EXPECT_EQ(s.bios_guard->before_step, 74);

  // An image with neither type nor positions, both of which may be left out. Using it where the
  // image is not the subject leaves one fault per case.
  const std::string image = R"("image": {"regions": [)" + region + "]}";
  // The first text has a valid image but lacks the protocols section. The others carry
  // step_progress, so they get past that need and fail on the field they name.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"bios_guard": {)" + image + "}}", "bios_guard: needs protocols.step_progress"},
      {"{" + progress + R"(, "bios_guard": {"image": {"type": "g", "regions": [)" + region + "]}}}",
       "bios_guard.image.type: expected one letter"},
      {"{" + progress + R"(, "bios_guard": {"image": {"positions": [1, 2], "regions": [)" + region + "]}}}",
       "bios_guard.image.positions: expected one position per region (1)"},
      {"{" + progress + R"(, "bios_guard": {"image": {"regions": []}}})",
       "bios_guard.image.regions: expected a non-empty array"},
      {"{" + progress + R"(, "bios_guard": {)" + image + R"(, "before_step": 71}})",
       "bios_guard.before_step: expected a number 72-76"},
      {"{" + progress + R"(, "bios_guard": {"image": {"regions": [{"name": "A B", "packages": []}]}}})",
       "bios_guard.image.regions[0].name: a name has no spaces"},
  };
  // The same accept-or-compare loop as in the larger table above, with the whole message printed
  // on a mismatch.
  for (const auto &c : cases) {
    try {
      ParseScenario(c.json);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ScenarioError &e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

// Covers what image verification and measurement need: a signed and an unsigned file, a
// certificate list, a digest list, and the measured-boot protocol in its object and short forms.
TEST(ScenarioParse, SecureBootPartsAreRead) {
  // 64 hex digits make the 32 bytes of a SHA-256 digest; each pair AA becomes one byte 0xAA.
  const std::string digest(64, 'A');
  const Scenario s = ParseScenario(R"({
    "devices": [
      {"type": "root_bridge", "name": "PCI0"},
      {"type": "pci", "name": "sata", "device": 23, "class": 1, "subclass": 6},
      {"type": "disk", "name": "d", "parent": "sata", "bus": "sata", "port": 0, "partition": 2,
       "files": [{"path": "\\a.efi", "image": "LoadOptionsApp.signed", "load_after_bds": true},
                 {"path": "\\b.efi", "image": "LoadOptionsApp"}]}
    ],
    "variables": [
      {"name": "db", "guid": "image_security", "attributes": ["NV", "BS", "RT", "TA"],
       "signature_list": {"x509": "test_apps/keys/db.cer", "owner": "global"}},
      {"name": "dbx", "guid": "{D719B2CB-3D3A-4596-A3BC-DAD00E67656F}",
       "signature_list": {"sha256": [")" +
                                   digest + R"(", ")" + std::string(64, '0') + R"("]}}
    ],
    "protocols": {"measured_boot": {"measure_gpt_disk": true}}
  })");
  ASSERT_EQ(s.disks.size(), 1u);
  ASSERT_EQ(s.disks[0].files.size(), 2u);
  // The name is kept whole, suffix included. A single dot inside is accepted, while a leading dot
  // or two in a row are refused above.
  EXPECT_EQ(s.disks[0].files[0].image, "LoadOptionsApp.signed");
  EXPECT_TRUE(s.disks[0].files[0].load_after_bds);
  // The setting belongs to one file: the second file on the same disk leaves it out and stays
  // false.
  EXPECT_FALSE(s.disks[0].files[1].load_after_bds);
  ASSERT_EQ(s.variables.size(), 2u);
  // The GUID behind the alias "image_security". db was given by alias and dbx by this text, so the
  // comparison ties the two spellings together.
  const EFI_GUID database = *ParseGuid("{D719B2CB-3D3A-4596-A3BC-DAD00E67656F}");
  EXPECT_EQ(s.variables[0].guid, database);
  ASSERT_TRUE(s.variables[0].signature_list);
  EXPECT_EQ(s.variables[0].signature_list->kind, ScenarioSignatureList::kX509);
  // The path is kept as text; the parser does not turn the certificate into variable data.
  EXPECT_EQ(s.variables[0].signature_list->certificate, "test_apps/keys/db.cer");
  // An owner may be given by alias, just like a variable's GUID.
  EXPECT_EQ(s.variables[0].signature_list->owner, *ParseGuid("global"));
  EXPECT_TRUE(s.variables[0].data.empty()) << "built when the boot is set up";
  ASSERT_TRUE(s.variables[1].signature_list);
  EXPECT_EQ(s.variables[1].signature_list->kind, ScenarioSignatureList::kSha256);
  // Two digests go into one list in the order given; the assertion guards the index used next.
  ASSERT_EQ(s.variables[1].signature_list->digests.size(), 2u);
  EXPECT_EQ(s.variables[1].signature_list->digests[0], Bytes(32, 0xAA));
  // dbx names no owner, so the field is the all-zero GUID.
  EXPECT_EQ(s.variables[1].signature_list->owner, EFI_GUID{});
  // Default attributes: NV|BS|RT.
  EXPECT_EQ(s.variables[1].attributes, 7u);
  // The object does not say "present", yet giving it is enough to switch measured boot on; the
  // options inside, such as tcg, stay off unless named.
  EXPECT_TRUE(s.protocols.measured_boot);
  EXPECT_TRUE(s.protocols.measure_gpt_disk);
  EXPECT_FALSE(s.protocols.tcg);
  // The short form: a plain true means the same as an object without options, and leaving the key
  // out means off.
  EXPECT_TRUE(ParseScenario(R"({"protocols": {"measured_boot": true}})").protocols.measured_boot);
  EXPECT_FALSE(ParseScenario(R"({"protocols": {}})").protocols.measured_boot);
}

// Parses the laptop scenario from the source tree, so an edit that breaks its JSON, drops an
// expected device class or turns off step_progress fails here.
TEST(ScenarioParse, LaptopScenarioDescribesThePlannedMachine) {
  // FW_SOURCE_DIR is a macro set by the build, so the file is found whatever directory the test
  // runs from.
  std::ifstream in(std::string(FW_SOURCE_DIR) + "/scenarios/laptop.json");
  // Stop here if the file did not open; parsing the empty text instead would report a JSON error
  // and hide the real cause.
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const Scenario s = ParseScenario(text.str());
  EXPECT_EQ(s.root_bridges.size(), 1u);
  // Class and subclass as pairs, so that they can be searched for together: class 1 appears with
  // both 8 and 6, and the class alone would not tell them apart.
  std::vector<std::pair<int, int>> classes;
  for (const auto &f : s.pci_functions) classes.emplace_back(f.class_code, f.subclass);
  // In PCI class codes these are a display, a USB controller, NVMe storage, another network
  // controller, HD audio, an ISA bridge and a SATA controller. Each has to be present somewhere;
  // order does not matter, and further functions are allowed.
  for (auto expected :
       std::vector<std::pair<int, int>>{{3, 0}, {0x0C, 3}, {1, 8}, {2, 0x80}, {4, 3}, {6, 1}, {1, 6}})
    EXPECT_NE(std::find(classes.begin(), classes.end(), expected), classes.end())
        << "class " << expected.first << "/" << expected.second;
  EXPECT_EQ(s.hobs.boot_mode, 0u);
  EXPECT_TRUE(s.protocols.step_progress);
  EXPECT_FALSE(s.variables.empty());
}

}  // namespace
}  // namespace sim
