/*
 * Walks binary device paths to find the partition and file an OS loader option boots, compares two
 * such paths, and looks the partition or file up on the running machine. The walkers keep a byte
 * offset, ask NodeWithin for the node there and step on by that node's length.
 * SamePartitionAndFile finds both hard-drive nodes this way, then goes through the two tails in
 * step. A hard-drive node found here can go to FindPartitionHandle, and its handle to
 * VolumeHasFile.
 */
#include "boot_manager/platform/os_loaders/loader_paths.h"

#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/load_options/boot_load_option.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"

namespace {

// The bytes of a hard-drive node from its partition number to its signature type.
inline constexpr UINTN kHardDriveFieldsOffset = sizeof(EFI_DEVICE_PATH_PROTOCOL);
inline constexpr UINTN kHardDriveFieldsSize = sizeof(HARDDRIVE_DEVICE_PATH) - kHardDriveFieldsOffset;
// 42 bytes in all less the 4-byte node header: 4 + 8 + 8 + 16 + 1 + 1 = 38. Padding in the
// structure would bring meaningless bytes into the comparison, and this check stops the build
// then.
static_assert(kHardDriveFieldsSize == 38);

BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return Node->Type == Type && Node->SubType == SubType;
}

// Checks the length before the cast, so a caller may read every field of the result. A node cut
// short, say 41 bytes instead of 42, is passed over as if it were of another type.
const HARDDRIVE_DEVICE_PATH *AsHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) return NULL;
  if (DevicePathNodeLength(Node) < sizeof(HARDDRIVE_DEVICE_PATH)) return NULL;
  return reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Node);
}

// The offset of Node inside the Size bytes at Path (Node lies inside them).
UINTN OffsetOf(const EFI_DEVICE_PATH_PROTOCOL *Path, const void *Node) {
  return static_cast<UINTN>(static_cast<const UINT8 *>(Node) - reinterpret_cast<const UINT8 *>(Path));
}

CHAR16 UpperAscii(CHAR16 C) {
  return C >= u'a' && C <= u'z' ? static_cast<CHAR16>(C - u'a' + u'A') : C;
}

// The characters of a file-path node's name before its terminator (or the end of the node).
UINTN FileNameLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // A length of 11 gives (11 - 4) / 2 = 3 characters, the odd byte dropped. The length must be 4
  // or more, because the subtraction is unsigned.
  const UINTN chars = (DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  const UINT8 *name = reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN i = 0; i < chars; ++i)
    if (ReadUnaligned16(name + i * sizeof(CHAR16)) == 0) return i;
  return chars;
}

CHAR16 FileNameChar(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Index) {
  return ReadUnaligned16(reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL) +
                         Index * sizeof(CHAR16));
}

// Two nodes of the same length: file-path nodes by their names' characters without regard to
// case, any other node byte for byte.
BOOLEAN SameNodeIgnoringFileNameCase(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  const UINT16 length = DevicePathNodeLength(A);
  // Equal lengths are what lets the rest read B by A's length without running past B.
  if (length != DevicePathNodeLength(B) || A->Type != B->Type || A->SubType != B->SubType) return FALSE;
  if (!IsNode(A, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP))
    return length == sizeof(EFI_DEVICE_PATH_PROTOCOL) || CompareBytes(A, B, length) == 0;
  const UINTN chars = (length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  // Goes by the whole node, the terminator and whatever follows it included, unlike FileNodeNames,
  // which stops at the terminator.
  for (UINTN i = 0; i < chars; ++i)
    if (UpperAscii(FileNameChar(A, i)) != UpperAscii(FileNameChar(B, i))) return FALSE;
  // An odd byte a writer left at the end of a node.
  if ((length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) % sizeof(CHAR16) != 0)
    return reinterpret_cast<const UINT8 *>(A)[length - 1] == reinterpret_cast<const UINT8 *>(B)[length - 1];
  return TRUE;
}

// The node right after Node when it lies inside the Size bytes at Path.
const EFI_DEVICE_PATH_PROTOCOL *NodeAfter(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size,
                                          const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return NodeWithin(Path, Size, OffsetOf(Path, Node) + DevicePathNodeLength(Node));
}

}  // namespace

const HARDDRIVE_DEVICE_PATH *FirstHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) return NULL;
    if (const HARDDRIVE_DEVICE_PATH *hd = AsHardDrive(node)) return hd;
    offset += DevicePathNodeLength(node);
  }
}

const HARDDRIVE_DEVICE_PATH *FirstHardDriveNodeInList(const EFI_DEVICE_PATH_PROTOCOL *List, UINTN Size) {
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(List, Size, offset);
    if (node == NULL) return NULL;
    if (const HARDDRIVE_DEVICE_PATH *hd = AsHardDrive(node)) return hd;
    offset += DevicePathNodeLength(node);
  }
}

// Keeps the node before the current one: for HD, File, End it returns File. Bytes that run out
// before an end node still give the last node seen.
const EFI_DEVICE_PATH_PROTOCOL *LastNodeOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const EFI_DEVICE_PATH_PROTOCOL *last = NULL;
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Path, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) return last;
    last = node;
    offset += DevicePathNodeLength(node);
  }
}

// Accepts NULL, so the result of LastNodeOfPath can be passed straight in. For
// \EFI\BOOT\BOOTX64.EFI, 21 characters, a terminated node has 4 + 22 * 2 = 48 bytes, and its name
// counts as 21 against Name's 21.
BOOLEAN FileNodeNames(const EFI_DEVICE_PATH_PROTOCOL *Node, const CHAR16 *Name) {
  if (Node == NULL || !IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) return FALSE;
  const UINTN length = FileNameLength(Node);
  UINTN nameLength = 0;
  while (Name[nameLength] != 0) ++nameLength;
  if (length != nameLength) return FALSE;
  for (UINTN i = 0; i < length; ++i)
    if (UpperAscii(FileNameChar(Node, i)) != UpperAscii(Name[i])) return FALSE;
  return TRUE;
}

BOOLEAN SamePartitionAndFile(const EFI_DEVICE_PATH_PROTOCOL *A, UINTN SizeA,
                             const EFI_DEVICE_PATH_PROTOCOL *B, UINTN SizeB) {
  // Nodes in front of the hard-drive node are not compared, so a full path through the controller
  // matches the short form that starts at the partition.
  const HARDDRIVE_DEVICE_PATH *hdA = FirstHardDriveNode(A, SizeA);
  const HARDDRIVE_DEVICE_PATH *hdB = FirstHardDriveNode(B, SizeB);
  if (hdA == NULL || hdB == NULL) return FALSE;
  if (CompareBytes(reinterpret_cast<const UINT8 *>(hdA) + kHardDriveFieldsOffset,
                   reinterpret_cast<const UINT8 *>(hdB) + kHardDriveFieldsOffset, kHardDriveFieldsSize) != 0)
    return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *nodeA = NodeAfter(A, SizeA, &hdA->Header);
  const EFI_DEVICE_PATH_PROTOCOL *nodeB = NodeAfter(B, SizeB, &hdB->Header);
  if (nodeA == NULL || nodeB == NULL || !IsNode(nodeA, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) ||
      !IsNode(nodeB, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP))
    return FALSE;
  // From the file nodes to the ends of the two paths, node by node.
  for (;;) {
    // Equal nodes have equal lengths, so both walks move on by the same amount. An end node that
    // closes one instance is compared like any other; success needs both to reach the end of the
    // entire path, and running out of bytes before that gives FALSE.
    if (!SameNodeIgnoringFileNameCase(nodeA, nodeB)) return FALSE;
    if (IsNode(nodeA, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE)) return TRUE;
    nodeA = NodeAfter(A, SizeA, nodeA);
    nodeB = NodeAfter(B, SizeB, nodeB);
    if (nodeA == NULL || nodeB == NULL) return FALSE;
  }
}

EFI_HANDLE FindPartitionHandle(const HARDDRIVE_DEVICE_PATH *Hd) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return NULL;
  EFI_HANDLE found = NULL;
  for (UINTN i = 0; i < count && found == NULL; ++i) {
    void *blockIo = NULL;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_BLOCK_IO_PROTOCOL_GUID, &blockIo)) || blockIo == NULL)
      continue;
    const EFI_BLOCK_IO_MEDIA *media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(blockIo)->Media;
    if (media == NULL || !media->LogicalPartition) continue;
    UINTN size = 0;
    const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(handles[i], &size);
    const HARDDRIVE_DEVICE_PATH *partition = path == NULL ? NULL : LastHardDriveNode(path);
    // Setting found also ends the loop, so the first match wins. The handle stays valid after the
    // buffer that listed it is freed.
    if (partition != NULL && IsSamePartition(partition, Hd)) found = handles[i];
  }
  PoolFree(handles);
  return found;
}

BOOLEAN VolumeHasFile(EFI_HANDLE Volume, const CHAR16 *Path) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Volume, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                       reinterpret_cast<void **>(&fs))) ||
      fs == NULL)
    return FALSE;
  EFI_FILE_PROTOCOL *root = NULL;
  if (EFI_ERROR(fs->OpenVolume(fs, &root)) || root == NULL) return FALSE;
  EFI_FILE_PROTOCOL *file = NULL;
  const BOOLEAN opened =
      !EFI_ERROR(root->Open(root, &file, const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0)) && file != NULL;
  if (opened) file->Close(file);
  root->Close(root);
  return opened;
}
