// Reading the parts of an OS loader's device path that tell which partition and which file it
// boots. Every walk stays inside the bytes it is given: the paths come from variables the
// operating system wrote.
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/system_table.h"

// The first whole hard-drive node (42 bytes or more) of the path at Path, before its first end
// node; NULL when there is none.
const HARDDRIVE_DEVICE_PATH *FirstHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);

// The first whole hard-drive node anywhere in a path list of Size bytes, across its end nodes.
const HARDDRIVE_DEVICE_PATH *FirstHardDriveNodeInList(const EFI_DEVICE_PATH_PROTOCOL *List, UINTN Size);

// The last node before the first end node of the path at Path; NULL for an empty path.
const EFI_DEVICE_PATH_PROTOCOL *LastNodeOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);

// Node is a file-path node whose name is Name, compared without regard to ASCII case and
// length first (a name ends at its terminator or at the end of the node).
BOOLEAN FileNodeNames(const EFI_DEVICE_PATH_PROTOCOL *Node, const CHAR16 *Name);

// Both paths hold a hard-drive node; the two first ones agree from byte 4 on (partition number,
// start, size, signature, MBR type, signature type); both are followed by a file-path node; and
// from those nodes to the end of their paths the two are the same, file names compared without
// regard to case. Lengths are compared before bytes.
BOOLEAN SamePartitionAndFile(const EFI_DEVICE_PATH_PROTOCOL *A, UINTN SizeA,
                             const EFI_DEVICE_PATH_PROTOCOL *B, UINTN SizeB);

// The Block I/O handle of a logical partition whose device path ends with a hard-drive node of
// Hd's PartitionNumber, SignatureType and Signature; NULL when none is present.
EFI_HANDLE FindPartitionHandle(const HARDDRIVE_DEVICE_PATH *Hd);

// Whether the file at Path opens for reading on Volume's file system.
BOOLEAN VolumeHasFile(EFI_HANDLE Volume, const CHAR16 *Path);
