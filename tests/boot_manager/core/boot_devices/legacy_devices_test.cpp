// Legacy BBS entries from a compatibility support module: which become boot devices, and the
// names they are known by (the PCI ids with the count of entries before them for one device,
// and the BIOS's own description text in real-mode memory).
#include <gtest/gtest.h>

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "boot_manager/core/boot_devices/device_names.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/core/load_options/load_option_steps.h"
#include "firmware_support/pool.h"
#include "platform_sim/devices/legacy_bios.h"
#include "platform_sim/devices/pci.h"
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"

namespace {

class LegacyDeviceTest : public BootDeviceTest {
 public:
  void BuildMachine() override {
    BootDeviceTest::BuildMachine();
    sim::PciRootBridge &root = platform.Pci().AddRootBridge(0);
    sim::PciFunctionSpec sata;
    sata.vendor_id = 0x8086;
    sata.device_id = 0x282A;
    sata.base_class = 0x01;
    sata.sub_class = 0x06;
    platform.Pci().AddFunction(root, 0x17, 0, sata);
    ASSERT_EQ(platform.Pci().Publish(), EFI_SUCCESS);
    bios.AddEntry(BBS_HARDDISK, 0, 0x17, 0, "SATA0: ST1000LM035   ",
                  reinterpret_cast<void *>(0x1234567890ULL));
    // A second entry of the same controller (same location, class and handle).
    bios.AddEntry(BBS_HARDDISK, 0, 0x17, 0, "SATA1: WDC WD5000", reinterpret_cast<void *>(0x1234567890ULL));
    bios.AddEntry(BBS_FLOPPY, 0, 0x1F, 0, "ignored", nullptr, kBbsIgnoreEntry);
    bios.AddEntry(BBS_EMBED_NETWORK, 0, 0x1F, 6, "");
    ASSERT_EQ(bios.Install(), EFI_SUCCESS);
  }
  void TearDown() override {
    FreeBootDeviceList(&gBootDevices.Devices);
    BootDeviceTest::TearDown();
  }
  NamedDevice Entry(INT16 index) { return NamedDevice{nullptr, index, &bios.Table()[index], nullptr, 0}; }
  sim::LegacyBios bios{platform};
};

TEST_F(LegacyDeviceTest, EntriesThatAreNotIgnoredBecomeDevicesWithTheirHandles) {
  RunStep(49);
  std::vector<std::pair<INT16, void *>> listed;
  for (const BootDeviceNode *d = gBootDevices.Devices.Head; d != nullptr; d = d->Next) {
    EXPECT_EQ(d->BbsEntry, &bios.Table()[d->BbsIndex]);
    listed.push_back({d->BbsIndex, d->Handle});
  }
  EXPECT_EQ(listed, (std::vector<std::pair<INT16, void *>>{{0, reinterpret_cast<void *>(0x1234567890ULL)},
                                                           {1, reinterpret_cast<void *>(0x1234567890ULL)},
                                                           {3, nullptr}}));
  RunStep(55);  // legacy entries are never dropped as fixed disks
  EXPECT_EQ(gBootDevices.Devices.Count, 3u);
}

TEST_F(LegacyDeviceTest, NamesFromPciIdsAndFromTheBiosDescription) {
  RegisterStrings();
  EXPECT_EQ(Utf8(TextOf(LegacyPciName, Entry(0))), "282A8086;0");
  EXPECT_EQ(Utf8(TextOf(LegacyPciName, Entry(1))), "282A8086;1");
  EXPECT_EQ(Utf8(TextOf(LegacyPciName, Entry(3))), "");  // no PCI function there
  bios.Table()[0].IBV2 ^= 1;  // another handle: no longer an entry of the same device
  EXPECT_EQ(Utf8(TextOf(LegacyPciName, Entry(1))), "282A8086;0");
  bios.Table()[0].IBV2 ^= 1;
  EXPECT_EQ(Utf8(TextOf(BbsDescriptionName, Entry(0))), "SATA0: ST1000LM035");
  EXPECT_EQ(Utf8(TextOf(BbsDescriptionName, Entry(3))), "");  // no string
  // The first provider with a text: the PCI name comes before the BIOS description.
  EXPECT_EQ(Utf8(TextOf(DeviceName, Entry(1))), "282A8086;1");
  EXPECT_EQ(Utf8(TextOf(DeviceName, Entry(3))), "");
  // A short buffer holds what fits.
  CHAR16 text[6];
  const NamedDevice first = Entry(0);
  EXPECT_EQ(BbsDescriptionName(&first, text, 6), 5u);
  EXPECT_EQ(Utf8(text), "SATA0");
}

// A legacy group that step 66 makes a header for is named after its members' BBS device type,
// as the device type's string of the driver's package says it.
TEST_F(LegacyDeviceTest, ANewGroupHeaderIsNamedAfterItsDeviceType) {
  RunStep(44);  // the driver's strings
  const load_option_test::Bytes path = load_option_test::BbsPath(BBS_HARDDISK, "SATA0: ST1000LM035");
  BootOptionNode *member = AppendOptionNode(&gLoadOptions.BootOptions);
  member->FilePathList =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, path.size(), path.data()));
  member->FilePathListSize = path.size();
  member->OptionNumber = 5;
  member->GroupTag = 0x20002;
  member->BbsEntry = &bios.Table()[0];
  member->BbsIndex = 0;
  RunStep(66);
  const BootOptionNode *header = nullptr;
  for (const BootOptionNode *n = gLoadOptions.BootOptions.Head; n != nullptr; n = n->Next)
    if (n->IsGroupHeader) header = n;
  ASSERT_NE(header, nullptr);
  ASSERT_NE(header->Description, nullptr);
  EXPECT_EQ(Utf8(header->Description), "Hard Drive");
  FreeBootOptionList(&gLoadOptions.BootOptions);
}

}  // namespace
