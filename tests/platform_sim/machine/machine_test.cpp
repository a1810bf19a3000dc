// Machines built from scenarios with the drivers' host modules: what the builder puts where.
#include "platform_sim/machine/machine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "firmware_support/uefi/hob.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

MachineInputs HostModules(const Scenario &scenario) {
  return ReadMachineInputs(scenario, {FW_DRIVER_DIR, false, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"});
}

// Two disks, one partitioned, behind a root port; no files, so no image needs building.
constexpr const char *kDisks = R"({
  "devices": [
    {"type": "root_bridge", "name": "PCI0"},
    {"type": "pci", "name": "port", "device": 28, "class": 6, "subclass": 4, "secondary_bus": 2},
    {"type": "pci", "name": "xhci", "parent": "port", "device": 0, "class": 12, "subclass": 3},
    {"type": "pci", "name": "sata", "device": 23, "class": 1, "subclass": 6},
    {"type": "disk", "name": "stick", "parent": "xhci", "bus": "usb", "port": 4, "partition": 2},
    {"type": "disk", "name": "ssd", "parent": "sata", "bus": "sata", "port": 1, "removable": false}
  ],
  "variables": [{"name": "Timeout", "guid": "global", "u16": 3}],
  "hobs": {"present": false}
})";

TEST(MachineBuild, PutsTheScenarioWhereItsPathsSay) {
  Machine machine(HostModules(ParseScenario(kDisks)));
  ASSERT_EQ(machine.Media().size(), 2u);
  const DevicePathBytes stick =
      DevicePathBuilder()
          .PciRoot(0)
          .Pci(0x1C, 0)
          .Pci(0, 0)
          .Usb(4, 0)
          .HardDrive(2, 2048, 0x100000, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})
          .Build();
  EXPECT_EQ(machine.Media()[0].path, stick);
  EXPECT_EQ(machine.Media()[1].path, DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(1, 0xFFFF, 0).Build());

  struct Case {
    DevicePathBytes path;
    const char *origin;
  };
  const Case cases[] = {
      {DevicePathBuilder().PciRoot(0).FilePath(u"\\x").Build(), "PCI root bridge"},
      {DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Build(), "PCI device"},
      {DevicePathBuilder().Append(stick).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build(), "removable media"},
      {DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(1, 0xFFFF, 0).FilePath(u"\\a").Build(),
       "fixed media"},
      // The whole stick, beside its partition, is a PCI device's child the builder did not name.
      {DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Usb(4, 0).Build(), "PCI device"},
      {machine.DriverFilePath(0), "trusted firmware volume"},
      {DevicePathBuilder().PciRoot(1).Build(), "unknown"},
  };
  for (const auto &c : cases) EXPECT_EQ(machine.OriginOf(AsDevicePath(c.path)), c.origin) << c.origin;
  EXPECT_EQ(machine.OriginOf(nullptr), "none");

  // Without a HOB list the ROM layout is a configuration table, and it holds the DXE volume.
  EXPECT_EQ(machine.Platform().FindConfigurationTable(EFI_HOB_LIST_GUID), nullptr);
  EXPECT_NE(machine.Platform().FindConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID), nullptr);
  ASSERT_EQ(machine.StartVariables().size(), 1u);
  EXPECT_EQ(machine.StartVariables()[0].data, (Bytes{3, 0}));
}

// File names reach the firmware as the UTF-16 of the scenario's UTF-8; a file whose path the
// platform would take for a malformed one is refused when the machine is built.
TEST(MachineBuild, FileNamesAreDecodedAndTheirPathsMustFit) {
  auto stick = [](const std::string &path) {
    MachineInputs spec;
    spec.scenario = ParseScenario(R"({"devices": [{"type": "root_bridge", "name": "PCI0"},
        {"type": "pci", "name": "xhci", "device": 20, "class": 12, "subclass": 3},
        {"type": "disk", "name": "stick", "parent": "xhci", "bus": "usb", "port": 1,
         "files": [{"path": ")" + path +
                                  R"(", "image": "App"}]}]})");
    spec.scenario.drivers.clear();
    spec.disk_files = {{{'M', 'Z'}}};
    return spec;
  };
  {
    Machine machine(stick(R"(\\EFI\\Bööt\\x.efi)"));
    EXPECT_EQ(machine.Media()[0].files[0],
              DevicePathBuilder().Append(machine.Media()[0].path).FilePath(u"\\EFI\\Bööt\\x.efi").Build());
  }
  // The longest name a node holds: the node fits, the path below the stick does not.
  try {
    Machine machine(stick(R"(\\)" + std::string(kMaxFilePathNameUnits - 1, 'a')));
    FAIL() << "a path longer than the platform takes was built";
  } catch (const MachineError &e) {
    EXPECT_EQ(
        std::string(e.what()),
        "devices: disk stick: files[0]: its device path is longer than the platform takes (65536 bytes)");
  }
}

// The DXE volume lies at its fixed place, so reports show the same address in every run; where
// the process has that place taken, it lies elsewhere and the boot's notes say so.
TEST(MachineBuild, DxeVolumeLiesAtItsFixedPlace) {
  const MachineInputs spec = HostModules(ParseScenario(kDisks));
  {
    Machine machine(spec);
    EXPECT_EQ(machine.DxeVolume().Base(), 0xF0000u);
    EXPECT_EQ(machine.FirmwareVolumePath(),
              DevicePathBuilder().MemoryMapped(EfiMemoryMappedIO, 0xF0000, 0xFFFFF).Build());
    EXPECT_TRUE(machine.Record().notes.empty());
  }
  void *want = reinterpret_cast<void *>(0xF0000);
  void *taken = mmap(want, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(taken, want) << "the place was not free for the test to take";
  {
    Machine machine(spec);
    EXPECT_NE(machine.DxeVolume().Base(), 0xF0000u);
    ASSERT_EQ(machine.Record().notes.size(), 1u);
    EXPECT_NE(machine.Record().notes[0].find("could not be placed"), std::string::npos);
  }
  munmap(taken, 0x1000);
}

TEST(MachineBuild, RefusesWhatItCannotRead) {
  Scenario scenario = ParseScenario(R"({"drivers": ["NoSuchDxe"]})");
  EXPECT_THROW(HostModules(scenario), MachineError);
  scenario = ParseScenario(R"({"drivers": ["BootManagerDxe"]})");
  try {
    ReadMachineInputs(scenario, {"/nonexistent", false, FW_OUT_DIR, FW_SOURCE_DIR "/scenarios"});
    FAIL() << "a missing host module was read";
  } catch (const MachineError &e) {
    EXPECT_EQ(
        std::string(e.what()),
        "drivers[0] BootManagerDxe: no host module at /nonexistent/BootManagerDxe.so (build it, or give "
        "--drivers DIR)");
    EXPECT_FALSE(e.status());
  }
}

}  // namespace
}  // namespace sim
