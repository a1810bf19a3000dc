// Descriptions of boot options as setup screens show them ("UEFI: <controller>, Partition 1").
#pragma once

#include "boot_manager/core/boot_devices/hii_string_ids.h"
#include "boot_manager/core/boot_devices/named_device.h"

struct NodeNameRow {
  UINT8 Type;
  UINT8 SubType;
  EFI_STRING_ID StringId;
};
inline constexpr UINTN kNodeNameRowCount = 6;
extern const NodeNameRow NodeNameTable[kNodeNameRowCount];

// The string naming a BBS device type (STR_UNKNOWN_DEVICE for a type without one).
EFI_STRING_ID BbsDeviceTypeStringId(UINT16 DeviceType);

UINTN ControllerDescription(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);
UINTN WifiNetworkDescription(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);
UINTN DescribeByHandle(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);
UINTN DescribeByOptionPath(const NamedDevice *Device, CHAR16 *Buffer, UINTN BufferChars);

// In order, NULL-terminated; the first that writes something gives the description's body.
extern const DeviceTextProvider DescriptionBuilders[];

// The names of Path's nodes up to its first end node, each followed by one blank while there is
// room, the final blank dropped: the built-in shell, a BBS node by its device type, other nodes
// by NodeNameTable. The walk stays inside the Size bytes at Path.
UINTN DescribePathWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, CHAR16 *Buffer, UINTN BufferChars);

// The same for a path from a handle or from this driver, ending within the known-path limit.
UINTN DescribePath(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 *Buffer, UINTN BufferChars);

// "UEFI: " (none for a legacy option), the first builder's body or "Unknown Device", and for a
// UEFI option on a partition ", Partition <n>"; at most BufferChars - 1 characters.
UINTN ComposeDescription(const NamedDevice *Device, BOOLEAN Legacy, CHAR16 *Buffer, UINTN BufferChars);

// Network texts as a description puts them before the controller's name.
enum class IpKind { None, V4, V6 };
struct NetworkKind {
  IpKind Ip;
  BOOLEAN Http;
};
// The kind told by the messaging nodes of a path from Offset on: IPv4 (12) or IPv6 (13) nodes
// set the IP kind (the last one wins), a URI node (24) marks HTTP.
NetworkKind NetworkKindOf(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Offset);
