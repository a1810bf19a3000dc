// Origin classification over simulated devices: volumes, option ROMs, block media, MAC paths
// and load-file handles, and the rule that the first node with a row decides.
#include "image_security/image_origin.h"

#include <string>

#include "image_security/trusted_fv.h"
#include "image_security_fixture.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/devices/rom_layout.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

// Only the differences between these GUIDs matter. kTrustedFvName is the one that the ROM layout
// lists.
constexpr EFI_GUID kTrustedFvName = FW_GUID(0xA1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
constexpr EFI_GUID kOtherFvName = FW_GUID(0xA2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2, 0x2);
constexpr EFI_GUID kFileName = FW_GUID(0xB1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
constexpr EFI_GUID kOtherVendor = FW_GUID(0xC1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1);
constexpr UINT8 kSignature[16] = {1, 2, 3};
constexpr UINT8 kMac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};

// Builds one machine that holds a device for each kind of origin, so the tests only have to
// compose paths. The ROM layout is in place before the driver starts, while volumes, PCI functions
// and media appear afterwards.
class ImageOriginTest : public ImageSecurityTest {
 protected:
  void SetUp() override {
    // The ROM layout names the trusted volume; the memory-mapped volume lies in a trusted area.
    layout = sim::BuildRomLayoutBlock({{kTrustedFvName, 0, 0, sim::kRomAreaTrustedAttribute}});
    // A configuration table is installed by address, not copied, so layout is a member and must
    // stay unchanged during the test.
    ASSERT_EQ(platform.InstallConfigurationTable(sim::kRomLayoutGuid, layout.data()), EFI_SUCCESS);
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);

    sim::FirmwareVolumeSpec trusted;
    trusted.name = kTrustedFvName;
    trusted.pathKind = sim::FvPathKind::Named;
    trustedFv = std::make_unique<sim::FirmwareVolume>(platform, trusted);
    ASSERT_EQ(trustedFv->Publish(), EFI_SUCCESS);
    // Copied from the trusted spec so that the two volumes differ in name alone.
    sim::FirmwareVolumeSpec other = trusted;
    other.name = kOtherFvName;
    otherFv = std::make_unique<sim::FirmwareVolume>(platform, other);
    ASSERT_EQ(otherFv->Publish(), EFI_SUCCESS);
    // A volume extracted from the trusted one: Fv(trusted)/Fv(other), trusted by its first node.
    sim::FirmwareVolumeSpec nested = other;
    nested.parentPath = trustedFv->DevicePath();
    nestedFv = std::make_unique<sim::FirmwareVolume>(platform, nested);
    ASSERT_EQ(nestedFv->Publish(), EFI_SUCCESS);

    sim::PciBus &pci = platform.Pci();
    sim::PciRootBridge &root = pci.AddRootBridge(0);
    sim::PciFunctionSpec bridgeSpec;
    sim::PciFunction &bridge = pci.AddBridge(root, 0x1C, 0, 1, bridgeSpec);
    sim::PciFunctionSpec card;
    // The card's ROM is left at the default, while the function below sets embedded_rom. The table
    // of cases expects OriginOptionRom for the first and OriginTrustedFirmware for the second.
    cardFn = &pci.AddFunction(bridge, 0, 0, card);
    sim::PciFunctionSpec embedded;
    embedded.embedded_rom = true;
    embeddedFn = &pci.AddFunction(root, 0x02, 0, embedded);
    ASSERT_EQ(pci.Publish(), EFI_SUCCESS);

    usbPartition =
        DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(3, 0).HardDrive(1, 2048, 4096, kSignature).Build();
    sataPartition = DevicePathBuilder()
                        .PciRoot(0)
                        .Pci(0x17, 0)
                        .Sata(0, 0xFFFF, 0)
                        .HardDrive(2, 2048, 4096, kSignature)
                        .Build();
    // The second argument says whether the media is removable: true for the USB partition, false
    // for the SATA one.
    ASSERT_NE(media.AddBlockDevice(usbPartition, true), nullptr);
    ASSERT_NE(media.AddBlockDevice(sataPartition, false), nullptr);
    // The path has no USB or partition node, so a removable result has to come from the device's
    // media information. That is offered through Block I/O 2 alone, which catches a lookup that
    // tries only the older protocol.
    nvmeDisk = DevicePathBuilder().PciRoot(0).Pci(0x1D, 0).Build();
    ASSERT_NE(media.AddBlockDevice(nvmeDisk, true, sim::BlockInterface::BlockIo2Only), nullptr);
    loadFileRoot = DevicePathBuilder().Vendor(MEDIA_DEVICE_PATH, LOAD_FILE_IMAGE_VENDOR_GUID).Build();
    ASSERT_NE(media.AddLoadFile(loadFileRoot), nullptr);
  }

  // Adds a file node to any path, whether or not a device exists there; the cases use it for
  // uncovered paths too.
  static DevicePathBytes File(const DevicePathBytes &device) {
    return DevicePathBuilder().Append(device).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  }

  std::vector<UINT8> layout;
  // Declared in the derived class, so the volumes are destroyed before the base class's platform
  // they were built on.
  std::unique_ptr<sim::FirmwareVolume> trustedFv, otherFv, nestedFv;
  sim::PciFunction *cardFn = nullptr, *embeddedFn = nullptr;
  DevicePathBytes usbPartition, sataPartition, nvmeDisk, loadFileRoot;
};

TEST_F(ImageOriginTest, PathsClassifyByTheirFirstNodeWithARow) {
  // None of the block devices set up here covers this path. It is expected to be removable with
  // and without a file node behind it, so the MAC node must decide before the file node is
  // considered.
  const DevicePathBytes mac = DevicePathBuilder().PciRoot(0).Pci(0x1F, 6).Mac(kMac, 1).Build();
  struct Case {
    std::string name;
    DevicePathBytes path;
    ImageOrigin origin;
  };
  // Many rows take a path that classifies and change one node. A file of the trusted volume
  // becomes unknown when its file node is missing, when a second volume node that no handle covers
  // comes between, or when another file node follows. The other-vendor row starts as the USB
  // stick's path, yet the vendor node comes before the file node and settles it as unknown. The
  // load-file vendor node counts only at the start of a path, and not with an ordinary file path
  // behind it.
  const Case cases[] = {
      {"file of a trusted volume", trustedFv->FilePath(kFileName), OriginTrustedFirmware},
      {"file of an untrusted volume", otherFv->FilePath(kFileName), OriginUnknown},
      {"volume path without a file node", trustedFv->DevicePath(), OriginUnknown},
      {"file of a volume nested in a trusted one", nestedFv->FilePath(kFileName), OriginTrustedFirmware},
      {"file below a volume node no handle covers",
       DevicePathBuilder().Append(trustedFv->DevicePath()).Fv(kFileName).FvFile(kFileName).Build(),
       OriginUnknown},
      {"file node followed by more",
       DevicePathBuilder().Append(trustedFv->FilePath(kFileName)).FvFile(kFileName).Build(), OriginUnknown},
      {"card option ROM", sim::OptionRomPath(*cardFn), OriginOptionRom},
      {"embedded option ROM", sim::OptionRomPath(*embeddedFn), OriginTrustedFirmware},
      {"option ROM node followed by more",
       DevicePathBuilder().Append(sim::OptionRomPath(*cardFn)).FilePath(u"x").Build(), OriginUnknown},
      {"offset node below no PCI function", sim::OptionRomPath(DevicePathBuilder().PciRoot(7).Build()),
       OriginUnknown},
      {"USB stick", File(usbPartition), OriginRemovableMedia},
      {"internal SATA disk", File(sataPartition), OriginFixedMedia},
      {"removable media behind Block I/O 2 only", File(nvmeDisk), OriginRemovableMedia},
      {"file path on no block device", File(DevicePathBuilder().PciRoot(3).Build()), OriginUnknown},
      {"MAC address before a file path", File(mac), OriginRemovableMedia},
      {"MAC address alone", mac, OriginRemovableMedia},
      {"other media vendor before a file path",
       File(DevicePathBuilder()
                .PciRoot(0)
                .Pci(0x14, 0)
                .Usb(3, 0)
                .HardDrive(1, 2048, 4096, kSignature)
                .Vendor(MEDIA_DEVICE_PATH, kOtherVendor)
                .Build()),
       OriginUnknown},
      {"load-file vendor node with a volume file",
       DevicePathBuilder().Append(loadFileRoot).FvFile(kFileName).Build(), OriginTrustedFirmware},
      {"load-file vendor node alone", loadFileRoot, OriginTrustedFirmware},
      {"load-file vendor node with a file path", File(loadFileRoot), OriginUnknown},
      {"load-file vendor node not first",
       DevicePathBuilder().PciRoot(0).Vendor(MEDIA_DEVICE_PATH, LOAD_FILE_IMAGE_VENDOR_GUID).Build(),
       OriginUnknown},
      {"no node with a row", DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Build(), OriginUnknown},
  };
  for (const Case &c : cases) {
    // The name identifies the failing row, and EXPECT lets the remaining rows run.
    EXPECT_EQ(ClassifyImage(sim::AsDevicePath(c.path)), c.origin) << c.name;
  }
}

TEST_F(ImageOriginTest, NullAndMalformedPathsAreUnknown) {
  EXPECT_EQ(ClassifyImage(nullptr), OriginUnknown);
  // Unbroken, this path is trusted firmware in the test above, so an unknown result here can only
  // come from the damage.
  DevicePathBytes broken = trustedFv->FilePath(kFileName);
  // Byte 2 is the low byte of the node's little-endian length. A node header alone takes 4 bytes,
  // so a walk that trusted a length of 2 would land inside the header.
  broken[2] = 2;  // first node shorter than a node header
  EXPECT_EQ(ClassifyImage(sim::AsDevicePath(broken)), OriginUnknown);
}

}  // namespace
