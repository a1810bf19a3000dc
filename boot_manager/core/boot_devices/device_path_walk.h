// Bounded walks over device paths for enumeration: every node is checked to lie inside the
// bytes given before any of its fields is read, so an OS-written option cannot lead the walk
// outside its variable.
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/system_table.h"

// Node at Offset of a path of Size bytes when it is at least 4 bytes long and lies inside the
// path; NULL otherwise.
const EFI_DEVICE_PATH_PROTOCOL *NodeWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Offset);

// Bytes of Path up to and including its first end-of-path node when every node lies inside
// MaxSize; 0 otherwise.
UINTN BoundedPathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);

// The handle's device path (owned by its protocol) and its size; NULL and 0 when it has none or
// the path does not end within the known-path limit.
const EFI_DEVICE_PATH_PROTOCOL *DevicePathOfHandle(EFI_HANDLE Handle, UINTN *Size);

// A pool copy of the first Bytes bytes of Path followed by an end-of-path node.
EFI_DEVICE_PATH_PROTOCOL *CopyPathPrefix(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Bytes);

// The handle LocateDevicePath finds for Path with Protocol when it consumes the whole path; NULL
// otherwise.
EFI_HANDLE HandleAtExactPath(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path);

// The last node of type 3 before the end of a path of Size bytes, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *LastMessagingNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);

// The first node with Type/SubType before the end, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINT8 Type,
                                         UINT8 SubType);

// Whether Handle carries Protocol.
BOOLEAN HandleHas(EFI_HANDLE Handle, const EFI_GUID *Protocol);

// The offset of the last node that starts before Limit in a path of Size bytes (0 when the
// first node does). Walking a path upward: Limit = offset of its end node gives its last node;
// each later call with the previous result drops one more node.
UINTN LastNodeOffsetBefore(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, UINTN Limit);
