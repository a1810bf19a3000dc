// The Driver#### and SysPrep#### variables a scenario's platform section makes, taken apart by
// libefiboot (the library efibootmgr is built on): the same attributes, description, path and
// optional data, and order variables in the order asked for.
#include <gtest/gtest.h>

#include "platform_sim/machine/machine.h"
#include "platform_sim/machine/machine_platform.h"
#include "tests/boot_manager/core/load_options/efiboot_peer.h"

namespace sim {
namespace {

// Turns a hand-filled scenario platform into load option variables and has an independent decoder
// read them back. The options name their file by medium and file index, so the media are set up
// with distinct paths that show a mixed-up index. The results are addressed by position: the
// driver options, their order, then the same for SysPrep.
TEST(LoadOptionPeer, EfibootReadsTheOptionsAsTheScenarioGaveThem) {
  ScenarioPlatform platform;
  // Number, description, attributes, medium index, file index and optional data; this one points
  // at media[0].files[1].
  platform.driver_options = {{0x1A, "Storage driver", 0x3, 0, 1, {0x73, 0x74}},
                             {0x2, "Inactive \xC3\xA9", 0x0, 1, 0, {}}};
  // 0x7 has no option behind it, and must still appear in DriverOrder.
  platform.driver_order = std::vector<uint16_t>{0x2, 0x1A, 0x7};
  // No order is given for SysPrep, so SysPrepOrder has to come from the option numbers.
  platform.sysprep_options = {{0x0, "Prepare", 0x1, 0, 0, {0x01}}};
  std::vector<BuiltMedium> media(2);
  media[0].files = {DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(4, 0).FilePath(u"\\a.efi").Build(),
                    DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(4, 0).FilePath(u"\\EFI\\b.efi").Build()};
  media[1].files = {
      DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).FilePath(u"\\c.efi").Build()};

  const std::vector<Variable> variables = LoadOptionVariables(platform, media);
  std::vector<std::u16string> names;
  for (const auto &v : variables) names.push_back(v.name);
  // Numbers become four uppercase hex digits: 0x1A gives Driver001A.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Driver001A", u"Driver0002", u"DriverOrder", u"SysPrep0000",
                                                u"SysPrepOrder"}));
  struct Case {
    // Index into variables; 2 and 4 are the order variables and are checked separately.
    size_t variable;
    uint32_t attributes;
    std::string description;
    DevicePathBytes path;
    std::vector<uint8_t> optional;
  };
  const Case cases[] = {{0, 0x3, "Storage driver", media[0].files[1], {0x73, 0x74}},
                        {1, 0x0, "Inactive \xC3\xA9", media[1].files[0], {}},
                        {3, 0x1, "Prepare", media[0].files[0], {0x01}}};
  for (const Case &c : cases) {
    const auto decoded = efiboot_peer::DecodeLoadOption(variables[c.variable].data);
    EXPECT_TRUE(decoded.valid) << c.description;
    EXPECT_EQ(decoded.attributes, c.attributes) << c.description;
    EXPECT_EQ(decoded.description, c.description);
    EXPECT_EQ(decoded.pathList, c.path) << c.description;
    EXPECT_EQ(decoded.optionalData, c.optional) << c.description;
    EXPECT_EQ(variables[c.variable].guid, EFI_GLOBAL_VARIABLE_GUID);
    EXPECT_EQ(variables[c.variable].attributes, 7u) << "NV|BS|RT";
  }
  // Order entries are little-endian 16-bit numbers, so 0x1A is stored as 1A 00.
  EXPECT_EQ(variables[2].data, (std::vector<uint8_t>{0x2, 0, 0x1A, 0, 0x7, 0}));
  EXPECT_EQ(variables[4].data, (std::vector<uint8_t>{0, 0}));
}

}  // namespace
}  // namespace sim
