// The display order's decisions without a machine: the processor class table, the root-port
// candidates per class and the node-by-node match of a controller's path.
#include <gtest/gtest.h>

#include "boot_manager/core/consoles/display_priority.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace {

// Signature and host bridge must both belong to the same row. 0x4610 gives class 1 under 0x90670
// but 4 under 0x906A0 and 0xB0670, so an ID must not be looked up on its own. Class 4 is the
// result for a pair that is not listed, including the all-zero one.
TEST(ProcessorClass, TableRowsRangesAndTheDefault) {
  struct Case {
    UINT32 signature;
    UINT16 hostBridge;
    UINT8 expected;
  };
  const Case cases[] = {
      {0x90670, 0x4610, 1}, {0x90670, 0x4673, 1}, {0x90670, 0x4611, 4},  // listed, listed, between
      {0x906A0, 0x4602, 2}, {0x906A0, 0x4622, 2}, {0x906A0, 0x4610, 4},
      {0xB0670, 0xA700, 1}, {0xB0670, 0xA705, 1}, {0xB0670, 0xA706, 4},  // a range and just past it
      {0xB0670, 0xA716, 4}, {0xB0670, 0xA717, 1}, {0xB0670, 0xA71A, 1},
      {0xB0670, 0xA72B, 1}, {0xB0670, 0xA740, 1}, {0xB0670, 0xA741, 4},
      {0xB06E0, 0x4618, 2}, {0xB06E0, 0x4610, 4}, {0xB06F0, 0x4647, 1},
      {0xB06F0, 0x4633, 4},  // listed for 0x90670 only
      {0x90671, 0x4610, 4},  // an unmasked stepping is not a listed signature
      {0x00000, 0x0000, 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ProcessorClassOf(c.signature, c.hostBridge), c.expected)
        << std::hex << c.signature << " " << c.hostBridge;
}

// One array serves all three calls, so only the entries below the returned count belong to the
// latest class. After class 2 returns 1, ports[1] and ports[2] say nothing about that class.
TEST(RootPortCandidates, PerProcessorClass) {
  PciPort ports[kMaxRootPortCandidates] = {};
  ASSERT_EQ(RootPortCandidates(1, ports), 3u);
  EXPECT_EQ(ports[0].Device, 0x6);
  EXPECT_EQ(ports[0].Function, 0x0);
  EXPECT_EQ(ports[1].Device, 0x1);
  EXPECT_EQ(ports[1].Function, 0x0);
  EXPECT_EQ(ports[2].Device, 0x1);
  EXPECT_EQ(ports[2].Function, 0x1);
  ASSERT_EQ(RootPortCandidates(4, ports), 3u);
  EXPECT_EQ(ports[2].Device, 0x6);
  EXPECT_EQ(ports[2].Function, 0x2);
  ASSERT_EQ(RootPortCandidates(2, ports), 1u);
  EXPECT_EQ(ports[0].Device, 0x6);
  EXPECT_EQ(ports[0].Function, 0x0);
}

// Each path is matched against device 1, function 0. The root node's HID and number must match as
// well as the PCI node, and nodes after the matching one do not change the answer.
TEST(IsBelowRootPort, MatchesTheCandidatesNodesAndLetsThePathGoOn) {
  using sim::DevicePathBuilder;
  struct Case {
    const char *name;
    sim::DevicePathBytes path;
    bool below;
  };
  // The body of a PCI node: function 0, then device 1. With the 4-byte header the node is six
  // bytes long. It names the right port, so its case is refused only because no root node stands
  // before it.
  const UINT8 sixBytes[2] = {0x0, 0x1};
  const Case cases[] = {
      {"card behind the port", DevicePathBuilder().PciRoot(0).Pci(1, 0).Pci(0, 0).Build(), true},
      {"the port itself", DevicePathBuilder().PciRoot(0).Pci(1, 0).Build(), true},
      {"other function", DevicePathBuilder().PciRoot(0).Pci(1, 1).Pci(0, 0).Build(), false},
      {"other root bridge", DevicePathBuilder().PciRoot(1).Pci(1, 0).Pci(0, 0).Build(), false},
      {"other root HID", DevicePathBuilder().Acpi(EISA_PNP_ID(0x0A08), 0).Pci(1, 0).Build(), false},
      {"a vendor node first", DevicePathBuilder().Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, sixBytes, 2).Build(), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsBelowRootPort(sim::AsDevicePath(c.path), c.path.size(), PciPort{1, 0}), c.below) << c.name;
  // A path cut inside the second node is never read past its size.
  const sim::DevicePathBytes whole = DevicePathBuilder().PciRoot(0).Pci(1, 0).Build();
  // The root node takes 12 bytes and the PCI node 6. A size of 16 therefore leaves the second node
  // its 4-byte header but not its function and device bytes.
  EXPECT_FALSE(IsBelowRootPort(sim::AsDevicePath(whole), 16, PciPort{1, 0}));
}

// The first argument outranks the others: 2 with TRUE gives Embedded when it is set and Preferred
// when it is not. Without it, changing either the 2 or the last TRUE leads to Others.
TEST(ClassifyDisplay, EmbeddedFirstThenTheSettingDecides) {
  EXPECT_EQ(ClassifyDisplay(TRUE, 2, TRUE), DisplayGroup::Embedded);
  EXPECT_EQ(ClassifyDisplay(FALSE, 2, TRUE), DisplayGroup::Preferred);
  EXPECT_EQ(ClassifyDisplay(FALSE, 2, FALSE), DisplayGroup::Others);
  EXPECT_EQ(ClassifyDisplay(FALSE, 1, TRUE), DisplayGroup::Others);
  EXPECT_EQ(ClassifyDisplay(FALSE, 0, TRUE), DisplayGroup::Others);
}

}  // namespace
