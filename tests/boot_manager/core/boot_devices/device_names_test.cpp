// The identity strings the name providers read from the device models: ATA and AHCI identify
// data, USB string descriptors, NVMe Identify Controller, and which provider speaks first.
#include "boot_manager/core/boot_devices/device_names.h"

#include <gtest/gtest.h>

#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/disk_info.h"
#include "firmware_support/uefi/protocols/nvme_pass_thru.h"
#include "firmware_support/uefi/protocols/usb_io.h"
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"

namespace {

using sim::DevicePathBuilder;

// Each test installs simulated devices on handles with real device paths, then asks a name
// provider for the text of one of those handles, usually a partition. The identify data or USB I/O
// mostly sits on a parent handle, so a correct text also proves that the provider found its way
// from the partition to the disk or controller. TextOf returns the text and, where asked, its
// length in characters. The simulated USB devices are kept in the fixture because the handles hold
// pointers into them after the code that made them has gone out of scope.
class DeviceNameTest : public BootDeviceTest {
 protected:
  std::vector<std::unique_ptr<sim::UsbDevice>> keep;
};

TEST_F(DeviceNameTest, AtaSerialOfThePartitionsDiskInTheDisksByteOrder) {
  // The first disk's handle is still installed during the second pass, so the passes use ports 0
  // and 1 to keep their device paths distinct.
  for (sim::AtaInterface kind : {sim::AtaInterface::Ide, sim::AtaInterface::Ahci}) {
    sim::AtaDisk disk(kind, "S3Z9NB0K123456A", "Samsung SSD 860");
    const auto diskPath = Extend(
        Pci(0x17, 0), DevicePathBuilder().Sata(kind == sim::AtaInterface::Ide ? 0 : 1, 0xFFFF, 0).Build());
    EFI_HANDLE wholeDisk = media.AddBlockDevice(diskPath, false);
    // Disk information goes on the whole disk alone; the partition added below has none of its own
    // and must be traced back to this handle.
    ASSERT_EQ(bs->InstallProtocolInterface(&wholeDisk, &EFI_DISK_INFO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           disk.DiskInfo()),
              EFI_SUCCESS);
    EFI_HANDLE partition = AddFileSystem(Partition(diskPath, 1), false);
    UINTN length = 0;
    // "S3Z9NB0K123456A" blank padded, every pair stored high byte first.
    EXPECT_EQ(Utf8(TextOf(AtaSerialName, DeviceAt(partition), &length)), "3S9ZBNK0214365 A    ");
    // 15 characters of serial plus 5 blanks: the padding counts, and the terminator does not.
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(Utf8(TextOf(DeviceName, DeviceAt(partition))), "3S9ZBNK0214365 A    ");
  }
}

TEST_F(DeviceNameTest, ANestedPartitionIsNamedByItsDiskAndAnOrphanByItself) {
  sim::AtaDisk disk(sim::AtaInterface::Ahci, "DISK", "M");
  const auto diskPath = Extend(Pci(0x17, 0), DevicePathBuilder().Sata(2, 0xFFFF, 0).Build());
  EFI_HANDLE wholeDisk = media.AddBlockDevice(diskPath, false);
  ASSERT_EQ(bs->InstallProtocolInterface(&wholeDisk, &EFI_DISK_INFO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                         disk.DiskInfo()),
            EFI_SUCCESS);
  // An extended partition holding a logical one: both report logical-partition media.
  const auto extended = Partition(diskPath, 2);
  // This handle carries no disk information, so a walk that stopped at the nearest parent would
  // give an empty name.
  media.AddPartition(extended, false);
  EFI_HANDLE logical = AddFileSystem(Partition(extended, 5), false);
  EXPECT_EQ(Utf8(TextOf(AtaSerialName, DeviceAt(logical))), "IDKS" + std::string(16, ' '));

  // No disk above: the walk ends at the root and the partition stands for itself.
  sim::AtaDisk own(sim::AtaInterface::Ahci, "ORPHAN", "M");
  // The disk information goes on the partition's own handle here, as no handle is added for the
  // path above it.
  EFI_HANDLE orphan = AddFileSystem(Partition(Pci(0x17, 1), 1), false);
  ASSERT_EQ(bs->InstallProtocolInterface(&orphan, &EFI_DISK_INFO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                         own.DiskInfo()),
            EFI_SUCCESS);
  EXPECT_EQ(Utf8(TextOf(AtaSerialName, DeviceAt(orphan))), "ROHPNA" + std::string(14, ' '));
}

TEST_F(DeviceNameTest, DiskInformationOfAnotherInterfaceNamesNothing) {
  sim::AtaDisk disk(sim::AtaInterface::Ahci, "SERIAL", "MODEL");
  // Everything else in the protocol still works, so the Interface GUID alone has to make the
  // provider refuse it.
  disk.DiskInfo()->Interface =
      FW_GUID(0xD2507D1D, 0x2AA3, 0x4D6C, 0x97, 0x30, 0xD3, 0x03, 0xE1, 0xCF, 0x7E, 0xAB);
  EFI_HANDLE handle = AddHandle(Extend(Pci(0x17, 0), DevicePathBuilder().Sata(0, 0xFFFF, 0).Build()),
                                {{&EFI_DISK_INFO_PROTOCOL_GUID, disk.DiskInfo()}});
  // Starts non-zero so that the 0 expected below must have been written by the provider.
  UINTN length = 7;
  EXPECT_EQ(TextOf(AtaSerialName, DeviceAt(handle), &length), u"");
  EXPECT_EQ(length, 0u);
  // The interface is checked before the disk is asked for anything.
  EXPECT_EQ(disk.IdentifyCalls(), 0u);
}

// One stick and the serial expected from it; `what` is printed when the case fails.
struct UsbCase {
  const char *what;
  // Changes the stick's raw descriptors.
  void (*damage)(sim::UsbDevice::Descriptors &);
  // Empty when the provider has to reject the descriptors.
  const char16_t *name;
};

const UsbCase kUsbCases[] = {
    {"intact", [](sim::UsbDevice::Descriptors &) {}, u"4C530001230812118273"},
    {"no serial number index", [](sim::UsbDevice::Descriptors &d) { d.device[16] = 0; }, u""},
    {"device descriptor with a wrong length byte", [](sim::UsbDevice::Descriptors &d) { d.device[0] = 17; },
     u""},
    {"device descriptor of another type", [](sim::UsbDevice::Descriptors &d) { d.device[1] = 2; }, u""},
    {"string longer than the bytes returned",
     [](sim::UsbDevice::Descriptors &d) {
       // The serial sits under language 0x0409, index 3. Its 20 characters take 2 + 2 * 20 = 42
       // bytes, so a length byte of 44 claims more than is stored.
       d.strings[{0x0409, 3}][0] += 2;
     },
     u""},
    {"string of odd length",
     [](sim::UsbDevice::Descriptors &d) {
       // 41 bytes less the 2-byte header leaves 39, which is not a whole number of 16-bit
       // characters.
       d.strings[{0x0409, 3}][0] -= 1;
     },
     u""},
    {"string of another type",
     [](sim::UsbDevice::Descriptors &d) {
       d.strings[{0x0409, 3}][1] = 1;
     },
     u""},
    {"no US English",
     [](sim::UsbDevice::Descriptors &d) {
       // A list with the single language 0x0407. The serial is still stored under 0x0409, but the
       // stick no longer offers that language.
       d.languages = {4, 3, 0x07, 0x04};
     },
     u""},
    {"string one character shorter than stored",
     [](sim::UsbDevice::Descriptors &d) {
       // 40 bytes are a valid length below the 42 stored, so the text is cut to 19 characters and
       // not rejected.
       d.strings[{0x0409, 3}][0] -= 2;
     },
     u"4C53000123081211827"},
};

TEST_F(DeviceNameTest, UsbSerialFromTheStringDescriptorAndNothingFromADamagedOne) {
  // Raised before each use, so every case gets its own port and no two sticks share a device path.
  UINT8 port = 0;
  for (const UsbCase &c : kUsbCases) {
    auto descriptors =
        sim::UsbDevice::MassStorage(0x0781, 0x5581, u"SanDisk", u"Ultra", u"4C530001230812118273");
    // The damage is done before the device is built from these descriptors.
    c.damage(descriptors);
    auto stick = std::make_unique<sim::UsbDevice>(platform, descriptors);
    const auto usbPath = Extend(Pci(0x14, 0), DevicePathBuilder().Usb(++port, 0).Build());
    EFI_HANDLE disk = media.AddBlockDevice(usbPath, true);
    ASSERT_EQ(
        bs->InstallProtocolInterface(&disk, &EFI_USB_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, stick->UsbIo()),
        EFI_SUCCESS);
    EFI_HANDLE partition = AddFileSystem(Partition(usbPath, 1), true);
    EXPECT_EQ(TextOf(UsbSerialName, DeviceAt(partition)), c.name) << c.what;
    // The handle still points to this stick's USB I/O, so the stick has to outlive the loop pass.
    keep.push_back(std::move(stick));
  }
}

TEST_F(DeviceNameTest, NvmeSerialFromIdentifyControllerOfTheNamespacesController) {
  sim::NvmeController controller(0x144D, "S4EWNX0R123456", "Samsung SSD 980", {0x100000});
  const auto controllerPath = Pci(0x1D, 0);
  // Pass-through sits on the controller's handle, one node above the namespace, so the provider
  // has to shorten the path to reach it.
  AddHandle(controllerPath, {{&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, controller.PassThru()}});
  const auto namespacePath =
      Extend(controllerPath, DevicePathBuilder().NvmeNamespace(1, 0x0025385B71B0A2D1).Build());
  AddHandle(namespacePath);
  EFI_HANDLE partition = AddFileSystem(Partition(namespacePath, 1), false);

  // The blank padding is gone here, while the ATA serial keeps its own.
  EXPECT_EQ(Utf8(TextOf(NvmeSerialName, DeviceAt(partition))), "S4EWNX0R123456");
  ASSERT_EQ(controller.Commands().size(), 1u);
  const auto &command = controller.Commands()[0];
  EXPECT_EQ(command.queueType, NVME_ADMIN_QUEUE);
  // Opcode 0x06 is Identify, and 1 in cdw10 selects the controller's data. That data belongs to no
  // namespace, hence the zero namespace ids, although the path names namespace 1.
  EXPECT_EQ(command.opcode, 0x06);
  EXPECT_EQ(command.cdw10, 1u);
  EXPECT_EQ(command.nsid, 0u);
  EXPECT_EQ(command.namespaceId, 0u);
  // The timeout counts units of 100 ns: 10,000,000 of them are one second.
  EXPECT_EQ(command.timeout, 10000000u);
  EXPECT_EQ(command.transferLength, 4096u);
}

TEST_F(DeviceNameTest, NvmeNeedsTheNamespaceAsTheLastMessagingNode) {
  sim::NvmeController controller(0x144D, "S4EWNX0R123456", "Samsung SSD 980", {0x100000});
  const auto controllerPath = Pci(0x1D, 0);
  AddHandle(controllerPath, {{&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, controller.PassThru()}});
  // A USB node after the namespace node: the namespace is no longer the last messaging node.
  EFI_HANDLE handle =
      AddHandle(Extend(controllerPath, DevicePathBuilder().NvmeNamespace(1, 0).Usb(1, 0).Build()));
  EXPECT_EQ(TextOf(NvmeSerialName, DeviceAt(handle)), u"");
  // The path alone rules the device out, before a command is sent.
  EXPECT_TRUE(controller.Commands().empty());
}

TEST_F(DeviceNameTest, TheFirstProviderWithATextNamesTheDevice) {
  // A USB-attached SATA disk carrying both disk information and USB I/O: ATA comes first.
  sim::AtaDisk ata(sim::AtaInterface::Ahci, "AB", "M");
  auto stick = std::make_unique<sim::UsbDevice>(
      platform, sim::UsbDevice::MassStorage(0x152D, 0x0578, u"JMicron", u"Bridge", u"USBSERIAL"));
  const auto usbPath = Extend(Pci(0x14, 0), DevicePathBuilder().Usb(1, 0).Build());
  EFI_HANDLE disk = AddHandle(
      usbPath, {{&EFI_USB_IO_PROTOCOL_GUID, stick->UsbIo()}, {&EFI_DISK_INFO_PROTOCOL_GUID, ata.DiskInfo()}});
  // The pair "AB" is swapped to "BA" and 18 blanks fill the 20-character field.
  EXPECT_EQ(Utf8(TextOf(DeviceName, DeviceAt(disk))), std::string("BA") + std::string(18, ' '));
  // Without disk information the ATA provider has no text, and the same handle falls through to
  // the USB serial.
  ASSERT_EQ(bs->UninstallProtocolInterface(disk, &EFI_DISK_INFO_PROTOCOL_GUID, ata.DiskInfo()), EFI_SUCCESS);
  EXPECT_EQ(TextOf(DeviceName, DeviceAt(disk)), u"USBSERIAL");
  keep.push_back(std::move(stick));
}

}  // namespace
