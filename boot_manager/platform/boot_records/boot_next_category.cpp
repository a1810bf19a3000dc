/*
 * Brings legacy BBS options and UEFI options down to the same category numbers, 0x80 to 0x83, so
 * that the two can be compared. For a BBS option the number is read from its first node; for a
 * UEFI option it is derived from the nodes of its path. Both readers check a node's length against
 * the bytes left before they rely on it.
 */
#include "boot_manager/platform/boot_records/boot_next_category.h"

#include "firmware_support/memory.h"

namespace {

// BBS node: header, UINT16 DeviceType at byte 4.
inline constexpr UINTN kBbsDeviceTypeOffset = 4;

}  // namespace

BOOLEAN IsBbsCategory(UINT16 DeviceType) {
  return DeviceType >= kBbsCategoryUefiHardDisk && DeviceType <= kBbsCategoryNetwork;
}

BOOLEAN LeadingBbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL *PathList, UINTN Size, UINT16 *DeviceType) {
  if (PathList == NULL || Size < sizeof(EFI_DEVICE_PATH_PROTOCOL) || PathList->Type != BBS_DEVICE_PATH)
    return FALSE;
  const UINTN length = DevicePathNodeLength(PathList);
  // The device type ends at byte 4 + 2 = 6, so a shorter node does not hold one.
  if (length < kBbsDeviceTypeOffset + sizeof(UINT16) || length > Size) return FALSE;
  *DeviceType = ReadUnaligned16(reinterpret_cast<const UINT8 *>(PathList) + kBbsDeviceTypeOffset);
  return TRUE;
}

UINT16 ClassifyBootCategory(const EFI_DEVICE_PATH_PROTOCOL *PathList, UINTN Size) {
  if (PathList == NULL) return kNoBootCategory;
  const UINT8 *bytes = reinterpret_cast<const UINT8 *>(PathList);
  BOOLEAN behindUsb = FALSE;
  // Size - offset cannot wrap, because the length check below keeps each step within the bytes
  // left.
  for (UINTN offset = 0; Size - offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL);) {
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes + offset);
    const UINTN length = DevicePathNodeLength(node);
    // A length under the 4-byte header includes 0, which would keep the loop on the same node for
    // ever.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > Size - offset) return kNoBootCategory;
    if (IsDevicePathEnd(node)) return kNoBootCategory;
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_HARDDRIVE_DP)
      return behindUsb ? kBbsCategoryUsbHardDisk : kBbsCategoryUefiHardDisk;
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_CDROM_DP) return kBbsCategoryUefiCdDvd;
    if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_MAC_ADDR_DP) return kBbsCategoryNetwork;
    // Only a later hard-drive node looks at this: USB then hard drive gives 0x82, USB then CD-ROM
    // still gives 0x81.
    if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_USB_DP) behindUsb = TRUE;
    offset += length;
  }
  return kNoBootCategory;
}
