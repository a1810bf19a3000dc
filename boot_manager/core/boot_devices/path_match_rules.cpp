/*
 * Decides whether one path instance from a stored option describes a device present this boot.
 * InstanceMatchesDevice checks that the instance is a known path and then runs the rules in
 * PathMatchRules until one returns TRUE. The rules depend on that check: they are given no size,
 * so those that walk the instance measure it again, up to kKnownDevicePathMaxSize. They keep
 * nothing between calls; the buffers, files and volumes they open are released before they return.
 */
#include "boot_manager/core/boot_devices/path_match_rules.h"

#include "boot_manager/core/boot_devices/device_names.h"
#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/boot_devices/name_path.h"
#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"

// One TRUE is enough, so the order decides how much is looked up, not the result.
const PathMatchRule PathMatchRules[] = {
    MatchByDevicePath,
    MatchHdShortForm,
    MatchByFilePath,
    MatchUsbClassWildcard,
    MatchUriPath,
    MatchByDeviceName,
    NULL,
};

namespace {

#pragma pack(push, 1)
// Packed because the node is 11 bytes (4 + 2 + 2 + 1 + 1 + 1). Natural alignment would round the
// size up to 12, and the length test in MatchUsbClassWildcard would then refuse a genuine node.
struct UsbClassNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
#pragma pack(pop)
static_assert(sizeof(UsbClassNode) == 11);

BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN MinLength) {
  return Node->Type == Type && Node->SubType == SubType && DevicePathNodeLength(Node) >= MinLength;
}

// Asks for the header and at least one character. FileOpensOn subtracts the header size from the
// node length without a test of its own and depends on this.
BOOLEAN IsFileNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16));
}

// Whether the file named by a file-path node opens for reading on the volume of Handle. The name
// must end within the node; the file and the volume are closed again.
BOOLEAN FileOpensOn(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *FileNode) {
  const UINTN length = DevicePathNodeLength(FileNode);
  // An odd byte at the end is dropped: a length of 11 gives (11 - 4) / 2 = 3 characters.
  const UINTN chars = (length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
  auto *name = static_cast<CHAR16 *>(PoolAllocZeroed((chars + 1) * sizeof(CHAR16)));
  if (name == NULL) return FALSE;
  CopyMem(name, reinterpret_cast<const UINT8 *>(FileNode) + SIZE_OF_FILEPATH_DEVICE_PATH,
          chars * sizeof(CHAR16));
  BOOLEAN terminated = FALSE;
  // Looks only at the node's own characters. The zero that the allocation adds behind them does
  // not count, so an unterminated name opens nothing.
  for (UINTN i = 0; i < chars && !terminated; ++i) terminated = name[i] == 0;

  BOOLEAN opens = FALSE;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
  EFI_FILE_PROTOCOL *root = NULL;
  if (terminated &&
      !EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                        reinterpret_cast<void **>(&fs))) &&
      fs != NULL && !EFI_ERROR(fs->OpenVolume(fs, &root)) && root != NULL) {
    EFI_FILE_PROTOCOL *file = NULL;
    if (!EFI_ERROR(root->Open(root, &file, name, EFI_FILE_MODE_READ, 0)) && file != NULL) {
      opens = TRUE;
      file->Close(file);
    }
    root->Close(root);
  }
  PoolFree(name);
  return opens;
}

const EFI_DEVICE_PATH_PROTOCOL *FirstFileNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) return NULL;
    // The first file node decides: when it is too short to hold a character the answer is NULL,
    // even if another follows.
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP)
      return IsFileNode(node) ? node : NULL;
    offset += DevicePathNodeLength(node);
  }
}

BOOLEAN IsLogicalPartition(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = NULL;
  return !EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                           reinterpret_cast<void **>(&blockIo))) &&
         blockIo != NULL && blockIo->Media != NULL && blockIo->Media->LogicalPartition;
}

// The last node before the end of a path of Size bytes.
const EFI_DEVICE_PATH_PROTOCOL *LastNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  // A path with only an end node has no last node, and for sizes under 4 the subtraction below
  // would wrap.
  if (Size <= sizeof(EFI_DEVICE_PATH_PROTOCOL)) return NULL;
  return NodeWithin(Path, Size, LastNodeOffsetBefore(Path, Size, Size - sizeof(EFI_DEVICE_PATH_PROTOCOL)));
}

BOOLEAN SameNode(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  const UINT16 length = DevicePathNodeLength(A);
  return length == DevicePathNodeLength(B) && CompareBytes(A, B, length) == 0;
}

// Node must have passed IsNameNode, or the subtraction could wrap. The lengths must agree exactly,
// terminator included: "ABC" needs 8 bytes of text, so a node holding "ABCD" in 10 does not match.
BOOLEAN NameNodeHolds(const EFI_DEVICE_PATH_PROTOCOL *Node, const CHAR16 *Text, UINTN Length) {
  if (Length == 0) return FALSE;
  const UINTN textBytes = (Length + 1) * sizeof(CHAR16);
  if (DevicePathNodeLength(Node) - sizeof(VENDOR_DEVICE_PATH) != textBytes) return FALSE;
  return CompareBytes(reinterpret_cast<const UINT8 *>(Node) + sizeof(VENDOR_DEVICE_PATH), Text, textBytes) ==
         0;
}

}  // namespace

BOOLEAN MatchByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device) {
  if (Device->Handle == NULL) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Instance);
  EFI_HANDLE handle = NULL;
  // LocateDevicePath finds the handle whose path is the longest leading part of the instance and
  // moves remaining to the first node after it. Only the pointer moves, not the path's bytes,
  // which is why the const_cast does no harm.
  if (EFI_ERROR(
          gServices.BootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &remaining, &handle)) ||
      handle != Device->Handle || remaining == NULL)
    return FALSE;
  if (IsDevicePathEnd(remaining)) return TRUE;
  // A file left over lies on the device itself. Another rest, such as a partition node after the
  // disk's path, names something below the device, so it is no match.
  return remaining->Type == MEDIA_DEVICE_PATH &&
         (remaining->SubType == MEDIA_FILEPATH_DP || remaining->SubType == MEDIA_PIWG_FW_FILE_DP);
}

BOOLEAN MatchHdShortForm(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device) {
  if (Device->Handle == NULL) return FALSE;
  if (!IsNode(Instance, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH))) return FALSE;
  if (!IsLogicalPartition(Device->Handle)) return FALSE;
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Device->Handle, &size);
  const EFI_DEVICE_PATH_PROTOCOL *last = LastNode(path, size);
  if (last == NULL || !IsNode(last, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH)))
    return FALSE;
  const auto *wanted = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Instance);
  const auto *found = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(last);
  // The partition's start and size are not compared, so a difference there does not stop a match.
  if (wanted->PartitionNumber != found->PartitionNumber || wanted->SignatureType != found->SignatureType ||
      CompareBytes(wanted->Signature, found->Signature, sizeof wanted->Signature) != 0)
    return FALSE;
  // A short form without a file names no loader on the partition: nothing to check, no match.
  UINTN instanceSize = 0;
  if (EFI_ERROR(MeasureKnownDevicePath(Instance, kKnownDevicePathMaxSize, &instanceSize))) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *file = FirstFileNode(Instance, instanceSize);
  return file != NULL && FileOpensOn(Device->Handle, file);
}

BOOLEAN MatchByFilePath(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device) {
  // An instance that begins with a file node names no device, so a volume on which the file opens
  // is a match. MatchOptions offers devices in list order, and the first match takes the option.
  if (Device->Handle == NULL || !IsFileNode(Instance)) return FALSE;
  return FileOpensOn(Device->Handle, Instance);
}

BOOLEAN MatchUsbClassWildcard(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device) {
  if (!IsNode(Instance, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(UsbClassNode))) return FALSE;
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Device->Handle, &size);
  if (path == NULL) return FALSE;
  if (FindNode(path, size, MESSAGING_DEVICE_PATH, MSG_USB_DP) == NULL &&
      FindNode(path, size, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) == NULL &&
      FindNode(path, size, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP) == NULL)
    return FALSE;
  const auto *node = reinterpret_cast<const UsbClassNode *>(Instance);
  // Only the node with all fields at their maximum counts here; one with DeviceClass 8 and the
  // rest all ones gets FALSE, whatever the device.
  return node->VendorId == 0xFFFF && node->ProductId == 0xFFFF && node->DeviceClass == 0xFF &&
         node->DeviceSubClass == 0xFF && node->DeviceProtocol == 0xFF;
}

BOOLEAN MatchUriPath(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device) {
  UINTN instanceSize = 0;
  if (EFI_ERROR(MeasureKnownDevicePath(Instance, kKnownDevicePathMaxSize, &instanceSize))) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *wanted = LastMessagingNode(Instance, instanceSize);
  if (wanted == NULL || wanted->SubType != MSG_URI_DP) return FALSE;
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Device->Handle, &size);
  const EFI_DEVICE_PATH_PROTOCOL *found = LastMessagingNode(path, size);
  if (found == NULL || found->SubType != MSG_URI_DP) return FALSE;

  // The last messaging node is also the first node, so the instance gives no network path before
  // the URI and only the URI nodes are compared. A device node of 4 bytes has an empty URI and
  // accepts any.
  if (wanted == Instance)
    return DevicePathNodeLength(found) == sizeof(EFI_DEVICE_PATH_PROTOCOL) || SameNode(wanted, found);

  for (UINTN at = 0, atDevice = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *a = NodeWithin(Instance, instanceSize, at);
    const EFI_DEVICE_PATH_PROTOCOL *b = NodeWithin(path, size, atDevice);
    if (a == NULL || b == NULL) return FALSE;
    const BOOLEAN aEnd = IsDevicePathEnd(a), bEnd = IsDevicePathEnd(b);
    if (aEnd || bEnd) return aEnd && bEnd;
    if (!SameNode(a, b)) {
      if (a->Type != b->Type || a->SubType != b->SubType) return FALSE;
      // Two address nodes of the same IP version may differ in content, so an option survives a
      // changed address.
      const BOOLEAN address =
          a->Type == MESSAGING_DEVICE_PATH && (a->SubType == MSG_IPv4_DP || a->SubType == MSG_IPv6_DP);
      const BOOLEAN anyUri = a->Type == MESSAGING_DEVICE_PATH && a->SubType == MSG_URI_DP &&
                             DevicePathNodeLength(b) == sizeof(EFI_DEVICE_PATH_PROTOCOL);
      if (!address && !anyUri) return FALSE;
    }
    // The offsets are separate because accepted nodes can differ in length: a 40-byte stored URI
    // node against an empty one moves at by 40 and atDevice by 4.
    at += DevicePathNodeLength(a);
    atDevice += DevicePathNodeLength(b);
  }
}

BOOLEAN MatchByDeviceName(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device) {
  if (!IsNameNode(Instance)) return FALSE;
  const NamedDevice probe = {Device->Handle, Device->BbsIndex, Device->BbsEntry, NULL, 0};
  auto *text = static_cast<CHAR16 *>(PoolAlloc(kDeviceTextChars * sizeof(CHAR16)));
  if (text == NULL) return FALSE;
  BOOLEAN matches = NameNodeHolds(Instance, text, DeviceName(&probe, text, kDeviceTextChars));
  // A legacy device gets a second comparison, with the text that BbsDescriptionName alone gives,
  // in case DeviceName settled on a different one. The text buffer is reused for it.
  if (!matches && IsLegacyDevice(Device)) {
    static const DeviceTextProvider kBbsOnly[] = {BbsDescriptionName, NULL};
    matches = NameNodeHolds(Instance, text, FirstProvidedText(kBbsOnly, &probe, text, kDeviceTextChars));
  }
  PoolFree(text);
  return matches;
}

BOOLEAN InstanceMatchesDevice(const EFI_DEVICE_PATH_PROTOCOL *Instance, const BootDeviceNode *Device) {
  if (EFI_ERROR(IsKnownDevicePath(Instance, kKnownDevicePathMaxSize))) return FALSE;
  for (const PathMatchRule *rule = PathMatchRules; *rule != NULL; ++rule) {
    if ((*rule)(Instance, Device)) return TRUE;
  }
  return FALSE;
}
