// The option-order view of a set of variables: kinds, tags and keys as the boot manager's policy
// steps would give them, which rule hides an option, and both report forms.
#include "tools/bootsim/report_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/guid_text.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"
#include "tools/bootsim/report.h"

namespace bootsim {
namespace {

using namespace load_option_test;

const EFI_GUID kDefaultBootOrderGuid =
    FW_GUID(0x45CF35F6, 0x0D6E, 0x4D04, 0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53);

// Attributes 7 are non-volatile, boot-service and runtime access, the usual set for a stored boot
// variable.
VariableRecord Global(const std::string &name, const Bytes &data) {
  return {name, EFI_GLOBAL_VARIABLE_GUID, {7, data}};
}

// The records keep a fixed order, since a later test replaces entries 0 and 1 by index. BootOrder
// names 1 twice and 9 without any Boot0009 record, so one sample covers both the duplicate and the
// missing option.
std::vector<VariableRecord> Laptop() {
  const UINT8 mac[6] = {0x02, 0, 0x5E, 0x10, 0x20, 0x30};
  const UINT8 local[4] = {0, 0, 0, 0}, remote[4] = {192, 168, 1, 1};
  const Bytes http = sim::DevicePathBuilder()
                         .PciRoot(0)
                         .Pci(0x1C, 0)
                         .Mac(mac, 1)
                         .Ipv4(local, remote)
                         .Uri("http://boot/x.efi")
                         .Build();
  // Same controller as the HTTP path above but without address and URI nodes, so the URI rule
  // cannot be what hides this option.
  const Bytes realtek = sim::DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Mac(mac, 1).Build();
  return {
      Global("BootOrder", Concat({U16(3), U16(1), U16(7), U16(2), U16(9), U16(1)})),
      Global("Boot0003", LoadOption(1, u"debian", HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi"))),
      Global("Boot0001", LoadOption(9, u"UEFI: HTTP IPv4 boot server", http, FirmwarePrefix())),
      Global("Boot0007", LoadOption(9, u"CD-ROM", BbsPath(3))),
      Global("Boot0002", LoadOption(8, u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller", realtek)),
      {"DefaultBootOrder", kDefaultBootOrderGuid, {7, Concat({U16(3), U16(2)})}},
  };
}

TEST(OptionOrderView, KindsTagsKeysAndWhyHidden) {
  const OptionOrderView view = OptionOrderOf(Laptop());
  EXPECT_EQ(view.boot_order, (std::vector<uint16_t>{3, 1, 7, 2, 9, 1}));
  EXPECT_EQ(view.default_boot_order, (std::vector<uint16_t>{3, 2}));
  ASSERT_EQ(view.options.size(), 5u) << "a repeated number once";
  // Entries follow BootOrder by first appearance, so the second 1 adds nothing and 9 comes last.
  const OptionOrderEntry &debian = view.options[0], &http = view.options[1], &cd = view.options[2],
                         &realtek = view.options[3], &missing = view.options[4];
  EXPECT_EQ(debian.kind, "UEFI hard drive");
  // The high half of the tag is the kind's number. The low half ends in the option's position
  // among the UEFI options: debian is 0, http 1 and realtek 2, because the CD-ROM between them is
  // not counted.
  EXPECT_EQ(debian.tag, 1u << 16 | (8 + 256 + 0));
  // Keys step by 0x100 along the whole list, legacy options included: the first entry has 0x100,
  // the second 0x200, and realtek as the fourth has 0x400.
  EXPECT_EQ(debian.order_key, 0x100u);
  EXPECT_FALSE(debian.hidden);
  EXPECT_EQ(http.kind, "UEFI network");
  EXPECT_EQ(http.tag, 5u << 16 | (12 + 256 + 1));
  EXPECT_EQ(http.order_key, 0x200u);
  EXPECT_EQ(http.hidden_by, "HTTP option with a URI or Wi-Fi node");
  // Legacy options share their kind's tag and do not count among the UEFI ones.
  EXPECT_EQ(cd.kind, "legacy CD-ROM");
  EXPECT_EQ(cd.tag, 9u << 16 | 2);
  EXPECT_EQ(cd.hidden_by, "stored hidden");
  EXPECT_EQ(realtek.tag, 5u << 16 | (12 + 256 + 2));
  EXPECT_EQ(realtek.hidden_by, "HTTP option of a known network controller");
  EXPECT_EQ(realtek.order_key, 0x400u);
  // A number without a variable still gets an entry, named from the number, so the gap stays
  // visible in the view.
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(missing.name, "Boot0009");
}

// The known controller's rule leaves its option hidden and inactive: it accounts for an option
// left exactly so, the URI rule for any HTTP option with a URI node.
TEST(OptionOrderView, WhichRulesAccountForAKnownControllersOption) {
  const UINT8 mac[6] = {0x00, 0xE0, 0x4C, 0x68, 0x00, 0x01}, none[4] = {};
  const Bytes withUri =
      sim::DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Mac(mac, 1).Ipv4(none, none).Uri("").Build();
  const Bytes withoutUri = sim::DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Mac(mac, 1).Build();
  // Bit 0x8 is hidden and bit 0x1 is active. The controller rule accounts for exactly 0x8; 0x9 is
  // still active, so just the URI rule fits, and 0xA has another bit set and no URI node, so no
  // rule fits and the option counts as stored hidden.
  const struct {
    UINT32 attributes;
    const Bytes *path;
    const char *hiddenBy;
  } cases[] = {
      {0x8, &withUri, "HTTP option of a known network controller, and HTTP option with a URI or Wi-Fi node"},
      {0x9, &withUri, "HTTP option with a URI or Wi-Fi node"},
      {0x8, &withoutUri, "HTTP option of a known network controller"},
      {0xA, &withoutUri, "stored hidden"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "attributes " << c.attributes << ", URI " << (c.path == &withUri));
    // With a single option in BootOrder, its attributes and path alone decide the outcome.
    const OptionOrderView view = OptionOrderOf(
        {Global("BootOrder", U16(4)),
         Global("Boot0004", LoadOption(c.attributes, u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller",
                                       *c.path, FirmwarePrefix()))});
    ASSERT_EQ(view.options.size(), 1u);
    EXPECT_TRUE(view.options[0].hidden);
    EXPECT_EQ(view.options[0].hidden_by, c.hiddenBy);
  }
}

TEST(OptionOrderView, LowerCaseNamesAndBothForms) {
  // Debian's option stored under a name with lower-case digits.
  std::vector<VariableRecord> variables = Laptop();
  // Entry 1 is Boot0003 in Laptop(). Number 0xA must find it despite the lower-case digit, and the
  // view keeps the name as stored.
  variables[1].name = "Boot000a";
  variables[0] = Global("BootOrder", Concat({U16(0xA), U16(2)}));
  const OptionOrderView before = OptionOrderOf(variables);
  ASSERT_EQ(before.options.size(), 2u);
  EXPECT_EQ(before.options[0].name, "Boot000a");
  EXPECT_EQ(before.options[0].description, "debian");

  std::ostringstream text;
  // Passing one view as both before and after gives the short last line instead of a second
  // listing. Boot0002 is now the second UEFI option, so its tag ends in 12 + 256 + 1 = 0x10D,
  // where the full sample gave 0x10E.
  WriteOptionOrder(text, before, before);
  EXPECT_EQ(
      text.str(),
      "\nOption order before the boot: BootOrder 000A 0002, DefaultBootOrder 0003 0002\n"
      "  Boot000a  key 0x00000100  tag 0x00010108  UEFI hard drive  \"debian\"\n"
      "  Boot0002  key 0x00000200  tag 0x0005010D  UEFI network  \"UEFI: HTTP IPv4 Realtek PCIe GBE Family "
      "Controller\"  hidden: HTTP option of a known network controller\n"
      "Option order after the boot: as before\n");
  // A view of no variables stands for the state after the boot: a missing BootOrder becomes null,
  // while the options stay an empty list.
  const auto j = OptionOrderJson(before, OptionOrderOf({}));
  EXPECT_EQ(j["before"]["options"][1]["hidden_by"], "HTTP option of a known network controller");
  EXPECT_EQ(j["before"]["options"][0]["tag"], 0x00010108);
  EXPECT_TRUE(j["after"]["boot_order"].is_null());
  EXPECT_TRUE(j["after"]["options"].empty());
}

}  // namespace
}  // namespace bootsim
