/*
 * Builds and recognises the vendor node that carries a device's name in an option's path list.
 * BuildNamePath lays out node, text and end node in one pool block that the caller frees;
 * IsNameNode tells by type, length and GUID whether a node is one, without looking at the text.
 */
#include "boot_manager/core/boot_devices/name_path.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

BOOLEAN IsNameNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node->Type != HARDWARE_DEVICE_PATH || Node->SubType != HW_VENDOR_DP) return FALSE;
  if (DevicePathNodeLength(Node) < sizeof(VENDOR_DEVICE_PATH)) return FALSE;
  const auto *vendor = reinterpret_cast<const VENDOR_DEVICE_PATH *>(Node);
  return CompareBytes(&vendor->Guid, &NameNodeGuid, sizeof(EFI_GUID)) == 0;
}

EFI_DEVICE_PATH_PROTOCOL *BuildNamePath(const CHAR16 *Text, UINTN Length, UINTN *Size) {
  *Size = 0;
  const UINTN textBytes = (Length + 1) * sizeof(CHAR16);
  const UINTN nodeLength = sizeof(VENDOR_DEVICE_PATH) + textBytes;
  // The node's length field has 16 bits. For "ABC", textBytes is 8, nodeLength 28 and total 32.
  if (Length == 0 || nodeLength > 0xFFFF) return NULL;
  const UINTN total = nodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  auto *bytes = static_cast<UINT8 *>(PoolAllocZeroed(total));
  if (bytes == NULL) return NULL;
  auto *node = reinterpret_cast<VENDOR_DEVICE_PATH *>(bytes);
  node->Header.Type = HARDWARE_DEVICE_PATH;
  node->Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength(&node->Header, nodeLength);
  CopyMem(&node->Guid, &NameNodeGuid, sizeof(EFI_GUID));
  // The terminator is not copied; the zeroed block already supplies it.
  CopyMem(bytes + sizeof(VENDOR_DEVICE_PATH), Text, Length * sizeof(CHAR16));
  auto *end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes + nodeLength);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  *Size = total;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes);
}
