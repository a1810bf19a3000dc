/*
 * Builds boot option nodes and device paths as input for the option-order tests. Add appends a
 * node to the caller's list and fills it from an OptionFields, copying the text and path into pool
 * memory, while BBS entries stay inside the builder. The path functions return plain bytes that
 * can go into OptionFields, and they differ in the nodes that tell one kind of boot device from
 * another. The builder has to outlive any use of a node's BBS entry.
 */
#include "tests/boot_manager/platform/option_order/option_list_builder.h"

#include "firmware_support/pool.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace option_order_test {

namespace {

const UINT8 kMac[6] = {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF};
const UINT8 kDiskSignature[16] = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Description and path come from the pool because the code under test may free them along with the
// node.
void *PoolCopy(const void *data, size_t size) {
  return PoolAllocCopy(EfiBootServicesData, size, data);
}

// Body of an NVMe namespace node: a four-byte namespace number, then an eight-byte identifier, 12
// bytes in all.
Bytes NvmeNamespace() {
  return load_option_test::Concat({load_option_test::U32(1), Bytes(8, 0x77)});
}

Bytes Ipv4Node() {
  return Bytes(23, 0);  // addresses, ports, protocol, static flag, gateway and mask: all zero
}

}  // namespace

BootOptionNode *OptionListBuilder::Add(BootOptionList *list, const OptionFields &fields) {
  BootOptionNode *node = AppendOptionNode(list);
  node->OptionNumber = fields.number;
  node->OrderKey = fields.key;
  node->GroupTag = fields.tag;
  node->Attributes = fields.attributes;
  node->BbsIndex = fields.bbsIndex;
  // The extra character copies the terminator, so an empty description still yields a valid empty
  // string of one CHAR16.
  node->Description = static_cast<CHAR16 *>(
      PoolCopy(fields.description.c_str(), (fields.description.size() + 1) * sizeof(CHAR16)));
  // Without a path, both path fields keep what AppendOptionNode gave them.
  if (!fields.path.empty()) {
    node->FilePathList =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(fields.path.data(), fields.path.size()));
    node->FilePathListSize = fields.path.size();
  }
  // The node's own address is merely a unique non-null value; no protocol can be looked up on it.
  if (fields.present) node->DeviceHandle = reinterpret_cast<EFI_HANDLE>(node);  // any non-NULL handle
  if (fields.bbsEntryType) {
    // Adding at the end of a deque leaves references to its elements valid, so entries handed to
    // earlier nodes don't move.
    std::array<UINT8, 32> &entry = bbsEntries_.emplace_back();
    entry.fill(0);
    // The device type is stored low byte first: 0x0102 becomes 0x02 at offset 20 and 0x01 at
    // offset 21.
    entry[20] = static_cast<UINT8>(*fields.bbsEntryType);
    entry[21] = static_cast<UINT8>(*fields.bbsEntryType >> 8);
    node->BbsEntry = entry.data();
  }
  return node;
}

// The two NvmeNamespace calls make separate temporaries with equal contents, and both last until
// the whole chain, Build included, has finished.
Bytes NvmeFilePath(const std::u16string &file) {
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x1D, 0)
      .Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, NvmeNamespace().data(), NvmeNamespace().size())
      .HardDrive(1, 2048, 1048576, kDiskSignature)
      .FilePath(file)
      .Build();
}

Bytes UsbDiskPath() {
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x14, 0)
      .Usb(3, 0)
      .HardDrive(1, 2048, 1048576, kDiskSignature)
      .FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")
      .Build();
}

Bytes CdRomPath() {
  const Bytes cdrom(20, 0);
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x17, 0)
      .Sata(1, 0xFFFF, 0)
      .Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, cdrom.data(), cdrom.size())
      .Build();
}

// Ends in the same CD-ROM node as CdRomPath; only the USB node in place of SATA shows how the
// drive is attached.
Bytes UsbCdRomPath() {
  const Bytes cdrom(20, 0);
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x14, 0)
      .Usb(1, 0)
      .Node(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, cdrom.data(), cdrom.size())
      .Build();
}

Bytes Ipv4Path() {
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x1C, 0)
      .Pci(0, 0)
      .Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Ipv4Node().data(), Ipv4Node().size())
      .Build();
}

Bytes Ipv6Path() {
  const Bytes ipv6(56, 0);
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x1C, 0)
      .Pci(0, 0)
      .Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, ipv6.data(), ipv6.size())
      .Build();
}

// The network hardware node sits mid-path, so a named builder is used and the chain is split
// around the choice.
Bytes HttpUriPath(bool wifi) {
  const std::string uri = "http://boot.example/boot.efi";
  sim::DevicePathBuilder b;
  b.PciRoot(0).Pci(0x1C, 0).Pci(0, 0);
  if (wifi) {
    const Bytes ssid(32, 'n');
    b.Node(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, ssid.data(), ssid.size());
  } else {
    b.Mac(kMac, 1);
  }
  // The URI is added without its terminating null, so the node's length alone marks where it ends.
  return b.Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Ipv4Node().data(), Ipv4Node().size())
      .Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, uri.data(), uri.size())
      .Build();
}

Bytes NvmePath() {
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x1D, 0)
      .Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, NvmeNamespace().data(), NvmeNamespace().size())
      .Build();
}

// Without withFile the path is just the vendor node and rightFile has no effect; with it,
// rightFile picks between the shell's file GUID and a different one.
Bytes ShellPath(bool withFile, bool rightFile) {
  const EFI_GUID shell = FW_GUID(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12);
  const EFI_GUID shellFile =
      FW_GUID(0xC57AD6B7, 0x0515, 0x40A8, 0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37);
  const EFI_GUID otherFile =
      FW_GUID(0x7C04A583, 0x9E3E, 0x4F1C, 0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1);
  sim::DevicePathBuilder b;
  b.Vendor(MEDIA_DEVICE_PATH, shell);
  if (withFile) b.FvFile(rightFile ? shellFile : otherFile);
  return b.Build();
}

// Byte for byte the same as UsbDiskPath, so a test that must tell the two options apart has to set
// another field, such as the description.
Bytes WindowsToGoPath() {
  return UsbDiskPath();
}

}  // namespace option_order_test
