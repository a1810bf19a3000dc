// ImageLoadPolicyProtocol as the image security driver calls it: through the installed
// interface, against PCI functions of the simulated machine.
#include "boot_manager/core/image_load_policy/image_load_policy.h"

#include "firmware_support/uefi/protocols/boot_manager_policy.h"
#include "platform_sim/devices/pci.h"
#include "tests/boot_manager/boot_manager_fixture.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

constexpr UINT8 kMac[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};

class ImageLoadPolicyTest : public BootManagerTest {
 protected:
  // Builds three functions on one root bridge: a network function at 1F.6 and two display
  // functions at 01.0 and 02.0. The bus is published before the driver starts, and the policy is
  // then fetched through its GUID as any other caller would get it.
  void SetUp() override {
    sim::PciRootBridge &root = pci.AddRootBridge(0);
    sim::PciFunctionSpec nic;
    nic.base_class = PCI_CLASS_NETWORK;
    pci.AddFunction(root, 0x1F, 6, nic);
    sim::PciFunctionSpec addOnCard;  // display controller, option ROM on the card
    addOnCard.base_class = PCI_CLASS_DISPLAY;
    pci.AddFunction(root, 0x01, 0, addOnCard);
    // Copied from the add-on card so that embedded_rom is the only difference; a differing verdict
    // can then come from nothing else.
    sim::PciFunctionSpec onboard = addOnCard;  // option ROM in the platform firmware
    onboard.embedded_rom = true;
    pci.AddFunction(root, 0x02, 0, onboard);
    ASSERT_EQ(pci.Publish(), EFI_SUCCESS);

    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    policy = Locate<ImageLoadPolicyProtocol>(ImageLoadPolicyProtocolGuid);
    ASSERT_NE(policy, nullptr);
  }

  static DevicePathBuilder Function(UINT8 device, UINT8 function) {
    // The chain works on a temporary builder, so its content is moved into the returned object, to
    // which callers can go on adding nodes.
    return std::move(DevicePathBuilder().PciRoot(0).Pci(device, function));
  }
  static DevicePathBytes Nic() { return Function(0x1F, 6).Build(); }
  static DevicePathBytes NicMac() { return Function(0x1F, 6).Mac(kMac, 1).Build(); }
  static DevicePathBytes AddOnRom() {
    return Function(0x01, 0).MemoryMapped(EfiBootServicesData, 0xD0000, 0xDFFFF).Build();
  }

  UINT32 Query(const DevicePathBytes &path, EFI_STATUS expected = EFI_SUCCESS) {
    // The start value is neither 0 nor 1, so a query that fails without writing its output can be
    // told from one that answers 0.
    UINT32 verdict = 0xDEAD;
    EXPECT_EQ(policy->QueryImage(policy, sim::AsDevicePath(path), &verdict), expected);
    return verdict;
  }
  EFI_STATUS SetDevice(const DevicePathBytes &path, UINT32 verdict) {
    return policy->SetDevicePolicy(policy, sim::AsDevicePath(path), verdict);
  }
  void SetClasses(UINT32 network, UINT32 optionRom) {
    ASSERT_EQ(policy->SetClassPolicy(policy, &EFI_BOOT_MANAGER_POLICY_NETWORK_GUID, network), EFI_SUCCESS);
    ASSERT_EQ(policy->SetClassPolicy(policy, &OptionRomClassGuid, optionRom), EFI_SUCCESS);
  }
  // The list is circular and its head is not an entry: the walk ends on coming back to the head,
  // and an empty list, whose Forward is the head itself, gives 0.
  size_t DevicePolicyCount() const {
    size_t n = 0;
    const DevicePolicyEntry *head = &gImageLoadPolicy.DevicePolicyList;
    for (const DevicePolicyEntry *e = head->Forward; e != head; e = e->Forward) ++n;
    return n;
  }

  // Built from the base fixture's platform, which exists by then because base classes are
  // constructed before members.
  sim::PciBus pci{platform.BootServices()};
  ImageLoadPolicyProtocol *policy = nullptr;
};

struct ClassCase {
  const char *name;
  DevicePathBytes path;
  UINT32 network, optionRom;
  UINT32 verdict;
};

TEST_F(ImageLoadPolicyTest, ClassVerdictsFollowWhereThePathEndsBelowAPciFunction) {
  const UINT8 range[20] = {};  // reserved, starting and ending offsets
  // 20 bytes are 4 reserved plus two 8-byte offsets, the payload of this node without its 4-byte
  // header.
  const DevicePathBytes relativeRange =
      Function(0x01, 0).Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, range, sizeof(range)).Build();
  // Each row gives the network policy, the option ROM policy and the expected verdict. Where the
  // two policies differ, the row also shows which one decides: a memory-mapped node on the network
  // function with 0 and 1 gives 1, so the option ROM policy applies even there. Rows with 1, 1 and
  // verdict 0 are paths that neither rule covers.
  const ClassCase cases[] = {
      {"network function itself", Nic(), 1, 0, 1},
      {"network function, policy 0", Nic(), 0, 1, 0},
      {"below the network function (MAC node)", NicMac(), 1, 1, 0},
      {"display function itself under network policy", Function(0x01, 0).Build(), 1, 1, 0},
      {"option ROM not embedded, memory-mapped node", AddOnRom(), 0, 1, 1},
      {"option ROM not embedded, relative-offset-range node", relativeRange, 0, 1, 1},
      {"option ROM not embedded, policy 0", AddOnRom(), 1, 0, 0},
      {"embedded option ROM", Function(0x02, 0).MemoryMapped(EfiBootServicesData, 0xE0000, 0xEFFFF).Build(),
       1, 1, 0},
      {"two nodes below the function",
       Function(0x01, 0).MemoryMapped(EfiBootServicesData, 0xD0000, 0xDFFFF).Usb(1, 0).Build(), 1, 1, 0},
      {"memory-mapped node on the network function",
       Function(0x1F, 6).MemoryMapped(EfiBootServicesData, 0, 0xFFFF).Build(), 0, 1, 1},
      {"no PCI function on the path", DevicePathBuilder().PciRoot(0).Pci(0x10, 0).Build(), 1, 1, 0},
      {"not below PCI at all", DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, OptionRomClassGuid).Build(),
       1, 1, 0},
  };
  for (const ClassCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Both policies are set again for each row, so no row depends on the one before it.
    SetClasses(c.network, c.optionRom);
    EXPECT_EQ(Query(c.path), c.verdict);
  }
}

TEST_F(ImageLoadPolicyTest, StoredDeviceVerdictWinsOverClassVerdicts) {
  SetClasses(1, 1);
  ASSERT_EQ(SetDevice(NicMac(), 1), EFI_SUCCESS);
  EXPECT_EQ(Query(NicMac()), 1u);  // the class rules alone give 0 below the function
  EXPECT_EQ(Query(Nic()), 1u);     // exact match only: the function keeps its class verdict

  SetClasses(0, 0);
  EXPECT_EQ(Query(NicMac()), 1u);  // also with no class policy at all
  EXPECT_EQ(Query(Nic()), 0u);
}

TEST_F(ImageLoadPolicyTest, SetDevicePolicyAddsReplacesAndRemoves) {
  // With the option ROM policy at 0, a verdict of 1 for AddOnRom can come only from its stored
  // entry.
  SetClasses(1, 0);
  // 0 for a path without an entry: success, nothing stored.
  EXPECT_EQ(SetDevice(Nic(), 0), EFI_SUCCESS);
  EXPECT_EQ(DevicePolicyCount(), 0u);

  // Added, then set again: still one entry.
  ASSERT_EQ(SetDevice(AddOnRom(), 1), EFI_SUCCESS);
  ASSERT_EQ(SetDevice(NicMac(), 1), EFI_SUCCESS);
  ASSERT_EQ(SetDevice(NicMac(), 1), EFI_SUCCESS);
  // Three successful calls but two paths: a second entry for NicMac would make this 3.
  EXPECT_EQ(DevicePolicyCount(), 2u);
  // Appended at the tail, with a copy of the path.
  const DevicePolicyEntry *last = gImageLoadPolicy.DevicePolicyList.Back;
  // The path passed to SetDevice was a temporary that is gone by now, so the entry must own its
  // copy, which the pool check confirms.
  EXPECT_EQ(last->DevicePathSize, NicMac().size());
  EXPECT_TRUE(platform.Memory().IsPoolBlock(last->DevicePath));
  EXPECT_EQ(Query(NicMac()), 1u);

  // 0 removes the entry and frees it; the class verdict applies again.
  const void *entry = last;
  // Both addresses are saved before the removal, since last must not be dereferenced afterwards.
  // They are only looked up, never followed.
  const void *copy = last->DevicePath;
  ASSERT_EQ(SetDevice(NicMac(), 0), EFI_SUCCESS);
  EXPECT_EQ(DevicePolicyCount(), 1u);
  EXPECT_FALSE(platform.Memory().IsPoolBlock(entry));
  EXPECT_FALSE(platform.Memory().IsPoolBlock(copy));
  EXPECT_EQ(Query(NicMac()), 0u);
  EXPECT_EQ(Query(AddOnRom()), 1u);
}

TEST_F(ImageLoadPolicyTest, RefusesBadArguments) {
  // Type 0x06 lies outside the defined device path types, which are 0x01 to 0x05 and the end type
  // 0x7F.
  DevicePathBytes unknownType = DevicePathBuilder().Node(0x06, 0x01).Build();
  UINT32 verdict = 0;
  EXPECT_EQ(policy->QueryImage(policy, nullptr, &verdict), EFI_INVALID_PARAMETER);
  EXPECT_EQ(policy->QueryImage(policy, sim::AsDevicePath(Nic()), nullptr), EFI_INVALID_PARAMETER);
  // The untouched 0xDEAD shows that a refused query leaves the caller's verdict alone.
  EXPECT_EQ(Query(unknownType, EFI_INVALID_PARAMETER), 0xDEADu);

  EXPECT_EQ(policy->SetDevicePolicy(policy, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetDevice(unknownType, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetDevice(Nic(), 2), EFI_INVALID_PARAMETER);
  // Verdicts are 0 and 1 only: a negative one read as a signed value is refused too.
  EXPECT_EQ(SetDevice(Nic(), 0xFFFFFFFF), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DevicePolicyCount(), 0u);

  // A valid class GUID that this policy does not handle is told apart from a bad argument:
  // EFI_UNSUPPORTED here, EFI_INVALID_PARAMETER for the null GUID.
  EXPECT_EQ(policy->SetClassPolicy(policy, &EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(policy->SetClassPolicy(policy, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(policy->SetClassPolicy(policy, &OptionRomClassGuid, 2), EFI_INVALID_PARAMETER);
  // Only the top bit is set, so a signed comparison against 1 would see a negative number and let
  // it through.
  EXPECT_EQ(policy->SetClassPolicy(policy, &EFI_BOOT_MANAGER_POLICY_NETWORK_GUID, 0x80000000),
            EFI_INVALID_PARAMETER);
  // Both class policies still hold 0, so none of the refused calls stored its value before
  // failing.
  EXPECT_EQ(gImageLoadPolicy.NetworkPolicy, 0u);
  EXPECT_EQ(gImageLoadPolicy.OptionRomPolicy, 0u);
}

}  // namespace
