/*
 * Measures, validates, copies, joins and splits device paths. ValidatedSize does the checking for
 * all of it: it walks the nodes once and returns 0 for a malformed path, and the other functions
 * rely on that result before they copy or walk a path. Results are new pool allocations, and the
 * input paths are left unchanged. The boot manager helpers, built only when their macro is
 * defined, add iteration over instances and the making of file paths on top of the same functions.
 */
#include "firmware_support/device_path_util.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#if defined(FW_BOOT_MANAGER_HELPERS)
#include "firmware_support/services.h"
#include "firmware_support/strings.h"
#endif

namespace {

constexpr UINTN kEndNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// The length is stored as two bytes, low byte first, hence 4 and 0.
constexpr EFI_DEVICE_PATH_PROTOCOL kEndOfPathNode = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {kEndNodeLength, 0}};

const UINT8 *Bytes(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const UINT8 *>(Node);
}

const EFI_DEVICE_PATH_PROTOCOL *NodeAt(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Offset) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes(Path) + Offset);
}

// A file-path node's name must end in a UTF-16 terminator inside the node. An odd length would
// leave the terminator straddling the node's end for a reader walking the name by characters,
// and a node without a name has no terminator at all.
bool FilePathNodeTerminated(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  // The shortest valid node is 6 bytes, a header plus a lone terminator. The size test also keeps
  // the two reads below behind the header.
  if (Length < kEndNodeLength + sizeof(CHAR16) || (Length & 1) != 0) return false;
  const UINT8 *bytes = Bytes(Node);
  return bytes[Length - 1] == 0 && bytes[Length - 2] == 0;
}

// Size of the whole path including its end node, or 0 when it is invalid. The walk never
// reads past MaxSize bytes.
UINTN ValidatedSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  if (Path == NULL || MaxSize < kEndNodeLength) return 0;
  // Invariant: a node header fits at Offset, i.e. Offset <= MaxSize - kEndNodeLength.
  UINTN offset = 0;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeAt(Path, offset);
    const UINTN length = DevicePathNodeLength(node);
    if (length < kEndNodeLength) return 0;
    // An end node must be exactly 4 bytes long. The returned total includes it, so a 10-byte node
    // followed by the end node gives 14.
    if (IsDevicePathEnd(node)) return length == kEndNodeLength ? offset + kEndNodeLength : 0;
    // Comparing with the space left, instead of adding length to offset, avoids overflow when
    // MaxSize is the largest UINTN.
    if (length > MaxSize - offset) return 0;
    offset += length;
    // Restores the invariant before the next header is read. With a 10-byte first node, a MaxSize
    // of 14 passes and 13 fails.
    if (offset > MaxSize - kEndNodeLength) return 0;
    // Checked only after the node is known to fit, since the test reads the node's last two bytes.
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP &&
        !FilePathNodeTerminated(node, length)) {
      return 0;
    }
  }
}

// As MaxSize this leaves the walk limited only by the path's own end node, so callers without a
// size must pass memory that really holds a path.
constexpr UINTN kUnbounded = ~static_cast<UINTN>(0);

}  // namespace

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return ValidatedSize(Path, kUnbounded);
}

BOOLEAN IsDevicePathWellFormed(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return ValidatedSize(Path, kUnbounded) != 0 ? TRUE : FALSE;
}

BOOLEAN IsDevicePathWellFormedWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  return ValidatedSize(Path, MaxSize) != 0 ? TRUE : FALSE;
}

// Returns NULL for a NULL or malformed path as well as when the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN size = GetDevicePathSize(Path);
  if (size == 0) return NULL;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, size, Path));
}

// A NULL argument counts as an empty path, so two of them give a lone end node. A malformed
// argument is different and makes the result NULL.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == NULL && Second == NULL) return DuplicateDevicePath(&kEndOfPathNode);
  if (First == NULL) return DuplicateDevicePath(Second);
  if (Second == NULL) return DuplicateDevicePath(First);

  const UINTN firstSize = GetDevicePathSize(First);
  const UINTN secondSize = GetDevicePathSize(Second);
  if (firstSize == 0 || secondSize == 0) return NULL;
  // The first path loses its end node, so that the walk continues into the second, whose end node
  // closes the result. Sizes 14 and 20 give 10 + 20 = 30 bytes.
  const UINTN firstBody = firstSize - kEndNodeLength;
  if (secondSize > kUnbounded - firstBody) return NULL;

  auto *result = static_cast<UINT8 *>(PoolAlloc(firstBody + secondSize));
  if (result == NULL) return NULL;
  CopyMem(result, First, firstBody);
  CopyMem(result + firstBody, Second, secondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(result);
}

#if defined(FW_BOOT_MANAGER_HELPERS)

namespace {

constexpr UINTN kMaxNodeLength = 0xFFFF;

void WriteEndOfPathNode(void *Where) {
  CopyMem(Where, &kEndOfPathNode, kEndNodeLength);
}

}  // namespace

// Copies the nodes up to the next end-of-instance or end node and closes the copy with an end node
// of its own, which Size includes. For A/B,C the first call returns A/B and moves Path to C, and
// the second returns C and sets Path to NULL. The caller frees each copy.
EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  if (Size != NULL) *Size = 0;
  if (Path == NULL || Size == NULL || *Path == NULL) return NULL;

  const EFI_DEVICE_PATH_PROTOCOL *path = *Path;
  if (GetDevicePathSize(path) == 0) {
    // Nothing trustworthy follows a malformed node: end the iteration.
    *Path = NULL;
    return NULL;
  }

  UINTN instanceLength = 0;
  const EFI_DEVICE_PATH_PROTOCOL *node = path;
  // This walk has no bounds of its own and relies on the validation above to reach an end node.
  while (!IsDevicePathEnd(node) && !IsDevicePathEndInstance(node)) {
    instanceLength += DevicePathNodeLength(node);
    node = NextDevicePathNode(node);
  }

  auto *copy = static_cast<UINT8 *>(PoolAlloc(instanceLength + kEndNodeLength));
  // Path still points at the same instance here, whereas after a malformed path it is NULL, so a
  // caller can tell the two failures apart.
  if (copy == NULL) return NULL;
  CopyMem(copy, path, instanceLength);
  WriteEndOfPathNode(copy + instanceLength);

  *Size = instanceLength + kEndNodeLength;
  *Path = IsDevicePathEndInstance(node) ? NextDevicePathNode(node) : NULL;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy);
}

EFI_DEVICE_PATH_PROTOCOL *MakeFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  if (FileName == NULL) return NULL;
  const UINTN characters = WideStrLength(FileName);
  const UINTN nameBytes = (characters + 1) * sizeof(CHAR16);
  const UINTN nodeLength = kEndNodeLength + nameBytes;
  // The node length field has 16 bits. The longest name that fits has 32764 characters, for a node
  // of 65534 bytes.
  if (nodeLength > kMaxNodeLength) return NULL;

  auto *filePath = static_cast<UINT8 *>(PoolAlloc(nodeLength + kEndNodeLength));
  if (filePath == NULL) return NULL;
  auto *node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(filePath);
  node->Type = MEDIA_DEVICE_PATH;
  node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(node, nodeLength);
  // Copies the characters without their terminator, which is then written as two zero bytes at the
  // node's end.
  CopyMem(filePath + kEndNodeLength, FileName, nameBytes - sizeof(CHAR16));
  filePath[nodeLength - 2] = 0;
  filePath[nodeLength - 1] = 0;
  WriteEndOfPathNode(filePath + nodeLength);

  EFI_DEVICE_PATH_PROTOCOL *devicePath = NULL;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  if (Device == NULL || bs == NULL ||
      EFI_ERROR(bs->HandleProtocol(Device, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                   reinterpret_cast<void **>(&devicePath))) ||
      devicePath == NULL) {
    // Without a device path to put in front, the file node and its end node are returned as a
    // complete path.
    return node;
  }
  // The joined path is a fresh copy, so the file node is freed whether or not the join succeeds.
  // The path obtained from the handle is not freed, as it belongs to the protocol's owner.
  EFI_DEVICE_PATH_PROTOCOL *full = AppendDevicePath(devicePath, node);
  PoolFree(node);
  return full;
}

#endif
