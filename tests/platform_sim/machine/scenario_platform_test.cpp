// The scenario's platform section: what it reads, and each misfit refused naming its field.
#include <gtest/gtest.h>

#include "platform_sim/machine/scenario.h"

namespace sim {
namespace {

// Devices the platform section can name: a display, a USB host controller, an LPC bridge and a
// stick with two files.
std::string WithPlatform(const std::string &platform, bool step_progress = true) {
  // The order of this list fixes the indices the tests check. Root bridges and disks stay out of
  // the PCI function list, so igpu is 0, xhci 1 and lpc 2; on the stick, drv.efi is file 0 and
  // app.efi file 1. The platform argument is pasted in as it stands, so it must be a complete JSON
  // value.
  return std::string(R"({"devices": [
    {"type": "root_bridge", "name": "PCI0"},
    {"type": "pci", "name": "igpu", "device": 2, "class": 3, "subclass": 0},
    {"type": "pci", "name": "xhci", "device": 20, "class": "0x0C", "subclass": 3},
    {"type": "pci", "name": "lpc", "device": 31, "class": 6, "subclass": 1},
    {"type": "disk", "name": "stick", "parent": "xhci", "bus": "usb", "port": 4,
     "files": [{"path": "\\drv.efi", "image": "LoadOptionsDriver"}, {"path": "\\app.efi", "image": "LoadOptionsApp"}]}],
    "protocols": {"step_progress": )") +
         (step_progress ? "true" : "false") + R"(}, "platform": )" + platform + "}";
}

// One scenario fills nearly the whole section, and the checks then follow each name to what it was
// resolved to: device names become PCI function indices, file paths become file indices, and named
// attributes become bits.
TEST(ScenarioPlatform, ReadsEveryPart) {
  const Scenario s = ParseScenario(WithPlatform(R"({
    "processor_signature": "0x906A3",
    "displays": ["igpu"],
    "keyboards": [{"device": "xhci", "usb_port": 2}],
    "keys": ["ab", {"scan": 23}],
    "lpc": {"device": "lpc", "floppy": "drive"},
    "boot_engine": true,
    "pending_drivers": ["LoadOptionsDriver"],
    "reserved_memory": [{"base": "0xD0000000", "length": "0x1000", "capabilities": "0x8300000000000001"}],
    "driver_options": [{"number": 10, "description": "Drv", "disk": "stick", "path": "\\drv.efi",
                        "attributes": ["active", "force_reconnect"], "optional_data": "0102"}],
    "driver_order": [10, 11],
    "sysprep_options": [{"number": 0, "disk": "stick", "path": "\\app.efi", "attributes": 0}],
    "blocked_files": [{"disk": "stick", "path": "\\app.efi"}]
  })"));
  const ScenarioPlatform &p = s.platform;
  // The signature was given as hex text in a JSON string, since JSON has no hex numbers of its
  // own.
  EXPECT_EQ(p.processor_signature, 0x906A3u);
  ASSERT_EQ(p.displays.size(), 1u);
  // An index into the PCI functions, not the PCI device number: igpu sits at device 2 but is the
  // first function listed, hence 0.
  EXPECT_EQ(p.displays[0].pci_function, 0u);
  ASSERT_EQ(p.keyboards.size(), 1u);
  EXPECT_EQ(p.keyboards[0].pci_function, 1u);
  EXPECT_EQ(p.keyboards[0].usb_port, 2);
  // A string in keys yields one key per character, so "ab" gives two and the scan object a third.
  // The size is asserted because the checks below index up to 2.
  ASSERT_EQ(p.keys.size(), 3u);
  EXPECT_EQ(p.keys[1].unicode, u'b');
  // A key given by scan code carries no character, so its unicode part stays 0.
  EXPECT_EQ(p.keys[2].unicode, 0);
  EXPECT_EQ(p.keys[2].scan, 23);
  ASSERT_TRUE(p.lpc);
  EXPECT_EQ(p.lpc->pci_function, 2u);
  // Not given in the scenario: an LPC bridge brings a PS/2 keyboard unless ps2_keyboard is set to
  // false.
  EXPECT_TRUE(p.lpc->ps2_keyboard);
  EXPECT_EQ(p.lpc->floppy, ScenarioLpc::Floppy::kDrive);
  EXPECT_TRUE(p.boot_engine);
  EXPECT_EQ(p.pending_drivers, std::vector<std::string>{"LoadOptionsDriver"});
  ASSERT_EQ(p.reserved_memory.size(), 1u);
  // Bit 63 is set here, so the value fits only an unsigned 64-bit field; a signed or narrower one
  // along the way would change it.
  EXPECT_EQ(p.reserved_memory[0].capabilities, 0x8300000000000001ULL);
  ASSERT_EQ(p.driver_options.size(), 1u);
  EXPECT_EQ(p.driver_options[0].number, 10);
  EXPECT_EQ(p.driver_options[0].attributes, 0x3u);  // LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT
  // The path \drv.efi was looked up among the stick's files and kept as its index.
  EXPECT_EQ(p.driver_options[0].file, 0u);
  EXPECT_EQ(p.driver_options[0].optional_data, (Bytes{1, 2}));
  // The order is kept as given: 11 stays in it although no driver option has that number.
  EXPECT_EQ(p.driver_order, (std::vector<uint16_t>{10, 11}));
  ASSERT_EQ(p.sysprep_options.size(), 1u);
  EXPECT_EQ(p.sysprep_options[0].attributes, 0u);  // given as 0: inactive
  EXPECT_EQ(p.sysprep_options[0].file, 1u);
  // An order that was left out stays unset, even with a sysprep option listed; none is made up
  // from the options.
  EXPECT_FALSE(p.sysprep_order);
  ASSERT_EQ(p.blocked_files.size(), 1u);
  EXPECT_EQ(p.blocked_files[0].file, 1u);
  EXPECT_TRUE(p.HasConsoles());
}

TEST(ScenarioPlatform, OptionsAreActiveUnlessSaidAndNoSectionMeansNoPlatformParts) {
  const Scenario s = ParseScenario(
      WithPlatform(R"({"driver_options": [{"number": 1, "disk": "stick", "path": "\\drv.efi"}]})"));
  EXPECT_EQ(s.platform.driver_options.at(0).attributes, 0x1u);  // LOAD_OPTION_ACTIVE
  // A driver option alone does not count as a console; the section has no display, keyboard or LPC
  // bridge here.
  EXPECT_FALSE(s.platform.HasConsoles());
  const Scenario none = ParseScenario(R"({"name": "bare"})");
  EXPECT_FALSE(none.platform.HasConsoles());
  EXPECT_FALSE(none.platform.boot_engine);
  EXPECT_TRUE(none.platform.driver_options.empty());
}

// Each case holds one misfit in an otherwise valid section, so the message shows which check
// fired.
TEST(ScenarioPlatform, RefusesMisfitsNamingTheField) {
  struct Case {
    std::string scenario;
    // The start of the expected message; the text after it, such as the upper limit of a range, is
    // left open.
    std::string message;
  };
  // The numbers sit just past a limit: 0x1FFFFFFFF needs 33 bits, 0x1800 is one and a half 4 KiB
  // pages, and 65536 is one more than a 16-bit option number holds. An LPC bridge whose
  // ps2_keyboard is false does not satisfy the need for a keyboard. The last case passes false for
  // step_progress, the one setting that blocked_files depends on.
  const Case cases[] = {
      {WithPlatform(R"({"display": ["igpu"]})"), "platform.display: unknown field"},
      {WithPlatform(R"({"displays": ["lpc"]})"), "platform.displays[0]: \"lpc\" is not a display controller"},
      {WithPlatform(R"({"displays": ["gpu"]})"), "platform.displays[0]: \"gpu\" is not a PCI function"},
      {WithPlatform(R"({"keyboards": [{"device": "igpu", "usb_port": 1}]})"),
       "platform.keyboards[0].device: \"igpu\" is not a USB host controller"},
      {WithPlatform(R"({"keyboards": [{"device": "xhci"}]})"), "platform.keyboards[0].usb_port: missing"},
      {WithPlatform(R"({"lpc": {"device": "xhci"}})"),
       "platform.lpc.device: \"xhci\" is not an ISA/LPC bridge"},
      {WithPlatform(R"({"lpc": {"device": "lpc", "floppy": "yes"}})"),
       "platform.lpc.floppy: expected \"none\""},
      {WithPlatform(R"({"keys": ["a"]})"), "platform.keys: keys need a keyboard"},
      {WithPlatform(R"({"lpc": {"device": "lpc", "ps2_keyboard": false}, "keys": ["a"]})"),
       "platform.keys: keys need a keyboard"},
      {WithPlatform(R"({"lpc": {"device": "lpc"}, "keys": [{"scan": 0}]})"),
       "platform.keys[0].scan: expected a number 1-"},
      {WithPlatform(R"({"processor_signature": "0x1FFFFFFFF"})"),
       "platform.processor_signature: expected a number"},
      {WithPlatform(R"({"boot_engine": 1})"), "platform.boot_engine: expected true or false"},
      {WithPlatform(R"({"pending_drivers": ["a/b"]})"),
       "platform.pending_drivers[0]: expected a test application"},
      {WithPlatform(R"({"reserved_memory": [{"base": "0x1800", "length": "0x1000", "capabilities": 0}]})"),
       "platform.reserved_memory[0]: base and length must be multiples of 4 KiB"},
      {WithPlatform(R"({"reserved_memory": [{"base": 0, "length": 0, "capabilities": 0}]})"),
       "platform.reserved_memory[0].length: expected a number 1-"},
      {WithPlatform(R"({"driver_options": [{"number": 1, "disk": "ssd", "path": "\\drv.efi"}]})"),
       "platform.driver_options[0].disk: \"ssd\" is not a disk of devices"},
      {WithPlatform(R"({"driver_options": [{"number": 1, "disk": "stick", "path": "\\other.efi"}]})"),
       "platform.driver_options[0].path: not one of disk \"stick\"'s files"},
      {WithPlatform(R"({"driver_options": [{"number": 1, "disk": "stick", "path": "\\drv.efi"},
                                           {"number": 1, "disk": "stick", "path": "\\app.efi"}]})"),
       "platform.driver_options[1].number: used twice"},
      {WithPlatform(
           R"({"sysprep_options": [{"number": 1, "disk": "stick", "path": "\\drv.efi", "attributes": ["boot"]}]})"),
       "platform.sysprep_options[0].attributes[0]: expected active, force_reconnect or hidden"},
      {WithPlatform(
           R"({"driver_options": [{"number": 1, "disk": "stick", "path": "\\drv.efi", "optional_data": "0"}]})"),
       "platform.driver_options[0].optional_data: expected pairs of hex digits"},
      {WithPlatform(R"({"driver_order": [65536]})"), "platform.driver_order[0]: expected a number"},
      {WithPlatform(R"({"blocked_files": [{"disk": "stick", "path": "\\drv.efi"}]})", false),
       "platform.blocked_files: needs protocols.step_progress"},
  };
  // ADD_FAILURE and EXPECT_EQ do not stop the test, so one wrong case still lets the rest run. An
  // exception other than ScenarioError is not caught here and ends the loop.
  for (const Case &c : cases) {
    try {
      ParseScenario(c.scenario);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ScenarioError &e) {
      // Searching backwards from position 0 can match only at the very start, so 0 means the
      // message begins with the expected text; anything else gives npos.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what() << "\nexpected: " << c.message;
    }
  }
}

}  // namespace
}  // namespace sim
