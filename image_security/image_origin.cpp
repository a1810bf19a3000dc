/*
 * Decides from a device path where an image comes from. ClassifyImage scans the nodes and gives
 * the first one with a table row to that row's rule, which confirms the claim by locating a
 * protocol handle along the whole path. Most rules also check how much of the path that handle
 * covers, so that a node of the right type alone proves nothing. Whatever cannot be confirmed is
 * OriginUnknown, and later nodes are not tried.
 */
#include "image_security/image_origin.h"

#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/firmware_volume.h"
#include "firmware_support/uefi/protocols/load_file.h"
#include "firmware_support/uefi/protocols/pci_io.h"
#include "image_security/trusted_fv.h"

namespace {

using OriginRule = ImageOrigin (*)(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                   const EFI_DEVICE_PATH_PROTOCOL *Node);

bool IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return Node->Type == Type && Node->SubType == SubType;
}

// LocateDevicePath for Protocol on the whole path, then HandleProtocol on the handle found.
// *Remaining is what the handle's own path did not cover.
void *LocateOnPath(const EFI_GUID &Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path,
                   const EFI_DEVICE_PATH_PROTOCOL **Remaining, EFI_HANDLE *Handle = NULL) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  // The service moves this pointer forward to the first node the handle does not cover; the path
  // itself is not written. Both outputs are set only on success.
  auto *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE handle = NULL;
  if (EFI_ERROR(bs->LocateDevicePath(&Protocol, &remaining, &handle))) return NULL;
  void *iface = NULL;
  if (EFI_ERROR(bs->HandleProtocol(handle, &Protocol, &iface))) return NULL;
  if (Remaining != NULL) *Remaining = remaining;
  if (Handle != NULL) *Handle = handle;
  return iface;
}

// Accepts volume nodes followed by one firmware file node and the end, where the volume's handle
// covers everything up to the file. For Fv(A)/Fv(B)/FvFile, a handle that covers only Fv(A) leaves
// Fv(B) as the remainder, and the result is OriginUnknown. Even a matching volume counts only if
// it is in the trusted list.
ImageOrigin VolumeRule(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *remaining = NULL;
  EFI_HANDLE volume = NULL;
  if (LocateOnPath(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, Path, &remaining, &volume) == NULL)
    return OriginUnknown;
  const EFI_DEVICE_PATH_PROTOCOL *file = NextDevicePathNode(Node);
  while (IsNode(file, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)) file = NextDevicePathNode(file);
  if (remaining != file || !IsNode(file, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) return OriginUnknown;
  if (!IsDevicePathEnd(NextDevicePathNode(file))) return OriginUnknown;
  return IsInTrustedFvList(volume) ? OriginTrustedFirmware : OriginUnknown;
}

ImageOrigin OptionRomRule(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *remaining = NULL;
  auto *pciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(LocateOnPath(EFI_PCI_IO_PROTOCOL_GUID, Path, &remaining));
  // The PCI handle must cover exactly the nodes before this one, and this one must be the last.
  if (pciIo == NULL || remaining != Node || !IsDevicePathEnd(NextDevicePathNode(Node))) return OriginUnknown;
  UINT64 attributes = 0;
  if (EFI_ERROR(pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributes)))
    return OriginUnknown;
  // The attribute marks a ROM image that did not come from the device's own ROM, so it counts as
  // platform firmware.
  return (attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0 ? OriginTrustedFirmware : OriginOptionRom;
}

// A memory-mapped node can stand for an option ROM or for a firmware volume. Pci/MemoryMapped/End
// fits the first rule; MemoryMapped/FvFile/End fails it, since the node is not the last, and goes
// on to VolumeRule.
ImageOrigin MemoryMappedRule(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  ImageOrigin origin = OptionRomRule(Path, Node);
  return origin != OriginUnknown ? origin : VolumeRule(Path, Node);
}

// The handle need not reach up to the file node, so the remainder is not asked for. Block I/O 2 is
// tried only when no Block I/O handle is found; a NULL Media there gives OriginUnknown at once.
ImageOrigin BlockMediaRule(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *) {
  const EFI_BLOCK_IO_MEDIA *media = NULL;
  if (auto *blockIo =
          static_cast<EFI_BLOCK_IO_PROTOCOL *>(LocateOnPath(EFI_BLOCK_IO_PROTOCOL_GUID, Path, NULL))) {
    media = blockIo->Media;
  } else if (auto *blockIo2 = static_cast<EFI_BLOCK_IO2_PROTOCOL *>(
                 LocateOnPath(EFI_BLOCK_IO2_PROTOCOL_GUID, Path, NULL))) {
    media = blockIo2->Media;
  }
  if (media == NULL) return OriginUnknown;
  return media->RemovableMedia ? OriginRemovableMedia : OriginFixedMedia;
}

ImageOrigin LoadFileRule(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The vendor node must open the path and carry nothing beyond its GUID.
  if (Node != Path || DevicePathNodeLength(Node) != sizeof(VENDOR_DEVICE_PATH)) return OriginUnknown;
  EFI_GUID vendor;
  CopyMem(&vendor, &reinterpret_cast<const VENDOR_DEVICE_PATH *>(Node)->Guid, sizeof vendor);
  if (!(vendor == LOAD_FILE_IMAGE_VENDOR_GUID)) return OriginUnknown;
  const EFI_DEVICE_PATH_PROTOCOL *remaining = NULL;
  if (LocateOnPath(EFI_LOAD_FILE_PROTOCOL_GUID, Path, &remaining) == NULL) return OriginUnknown;
  const EFI_DEVICE_PATH_PROTOCOL *next = NextDevicePathNode(Node);
  // The load file handle must cover the vendor node and no more. One firmware file node may
  // follow, then the path has to end.
  if (remaining != next) return OriginUnknown;
  if (IsNode(next, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)) next = NextDevicePathNode(next);
  return IsDevicePathEnd(next) ? OriginTrustedFirmware : OriginUnknown;
}

// An image loaded over the network is treated like one from removable media, with no handle looked
// up.
ImageOrigin MacAddressRule(const EFI_DEVICE_PATH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *) {
  return OriginRemovableMedia;
}

// Each type and subtype pair occurs once in the table, so the order of the rows does not change
// the result; the order of the nodes does.
struct ClassificationRow {
  UINT8 Type;
  UINT8 SubType;
  OriginRule Rule;
};

// Scanned in this order for each node; the first node with a row decides.
constexpr ClassificationRow kClassificationTable[] = {
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, VolumeRule},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemoryMappedRule},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, OptionRomRule},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, BlockMediaRule},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, LoadFileRule},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, MacAddressRule},
};

}  // namespace

ImageOrigin ClassifyImage(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The rules look at the node after the matching one: only a path that ends properly is walked.
  if (!IsDevicePathWellFormed(Path)) return OriginUnknown;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEnd(node); node = NextDevicePathNode(node)) {
    for (const ClassificationRow &row : kClassificationTable) {
      // For a path such as Pci/Sata/HD/FilePath the first three nodes have no row, so
      // BlockMediaRule decides at the fourth.
      if (IsNode(node, row.Type, row.SubType)) return row.Rule(Path, node);
    }
  }
  return OriginUnknown;
}
