// Steps 49, 50 and 55 on a simulated laptop: which handles become boot devices, in which order,
// and which are dropped as fixed disks.
#include <gtest/gtest.h>

#include "boot_manager/core/boot_devices/boot_device_state.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"

namespace {

using sim::DevicePathBuilder;

class BootDeviceStepTest : public BootDeviceTest {
 protected:
  std::vector<EFI_HANDLE> ListedHandles() {
    std::vector<EFI_HANDLE> handles;
    for (const BootDeviceNode *d = gBootDevices.Devices.Head; d != nullptr; d = d->Next) {
      EXPECT_EQ(d->BbsIndex, -1);
      EXPECT_EQ(d->BbsEntry, nullptr);
      handles.push_back(d->Handle);
    }
    EXPECT_EQ(handles.size(), gBootDevices.Devices.Count);
    return handles;
  }
};

TEST_F(BootDeviceStepTest, LoadFileHandlesThenFileSystemsEachHandleOnce) {
  EFI_HANDLE pxe =
      media.AddLoadFile(Extend(Pci(0x1F, 6), DevicePathBuilder().Mac({1, 2, 3, 4, 5, 6}, 1).Build()));
  EFI_HANDLE esp = AddFileSystem(Partition(Pci(0x17, 0), 1), false);
  // A volume that also loads files (a RAM disk driver may install both).
  EFI_HANDLE both = media.AddLoadFile(Partition(Pci(0x17, 0), 2));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL fs = {};
  ASSERT_EQ(
      bs->InstallProtocolInterface(&both, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &fs),
      EFI_SUCCESS);

  RunStep(49);
  EXPECT_EQ(ListedHandles(), (std::vector<EFI_HANDLE>{pxe, both, esp}));
  RunStep(50);  // no platform filter in this configuration
  EXPECT_EQ(ListedHandles(), (std::vector<EFI_HANDLE>{pxe, both, esp}));
  RunStep(44);  // the next boot phase's list starts empty again; nothing left behind
  EXPECT_TRUE(ListedHandles().empty());
}

TEST_F(BootDeviceStepTest, FixedBlockMediaAreDroppedRemovableOnesAndLoadFilesStay) {
  EFI_HANDLE fixedPartition = AddFileSystem(Partition(Pci(0x17, 0), 1), /*removable=*/false);
  EFI_HANDLE fixedVolume = AddFileSystem(Pci(0x17, 1), /*removable=*/false, /*partition=*/false);
  EFI_HANDLE usbPartition =
      AddFileSystem(Partition(Extend(Pci(0x14, 0), DevicePathBuilder().Usb(1, 0).Build()), 1),
                    /*removable=*/true);
  EFI_HANDLE pxe =
      media.AddLoadFile(Extend(Pci(0x1F, 6), DevicePathBuilder().Mac({1, 2, 3, 4, 5, 6}, 1).Build()));

  RunStep(49);
  EXPECT_EQ(ListedHandles(), (std::vector<EFI_HANDLE>{pxe, fixedPartition, fixedVolume, usbPartition}));
  RunStep(55);
  EXPECT_EQ(ListedHandles(), (std::vector<EFI_HANDLE>{pxe, usbPartition}));
  RunStep(44);
}

TEST_F(BootDeviceStepTest, NoBootableHandleNoDevice) {
  AddHandle(Pci(0x17, 0));
  RunSteps(49, 50);
  EXPECT_TRUE(ListedHandles().empty());
}

}  // namespace
