/*
 * Fills in an option's description and path list from the device it is paired with.
 * BuildDescription and AppendNamePath read the node through NamedDeviceOf, a view that borrows its
 * pointers, so the handle and BBS entry must be set before they run. New strings and lists are
 * pool blocks owned by the node, and the old ones are given up only once the new ones are
 * complete.
 */
#include "boot_manager/core/boot_devices/option_descriptions.h"

#include "boot_manager/core/boot_devices/descriptions.h"
#include "boot_manager/core/boot_devices/device_names.h"
#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/boot_devices/name_path.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

// The order matters: PathFromHandle acts only on a node without a path list, so a list begun by
// AppendNamePath would keep the device path out.
const OptionPathBuilder OptionPathBuilders[] = {PathFromHandle, AppendNamePath, NULL};

NamedDevice NamedDeviceOf(const BootOptionNode *Node) {
  return NamedDevice{Node->DeviceHandle, Node->BbsIndex, static_cast<const BBS_TABLE *>(Node->BbsEntry),
                     Node->FilePathList, Node->FilePathList != NULL ? Node->FilePathListSize : 0};
}

UINTN BuildDescription(BootOptionNode *Node) {
  auto *text = static_cast<CHAR16 *>(PoolAlloc(kDeviceTextChars * sizeof(CHAR16)));
  if (text == NULL) return 0;
  const NamedDevice device = NamedDeviceOf(Node);
  const UINTN length = ComposeDescription(&device, IsLegacyOption(Node), text, kDeviceTextChars);
  // Only the used part is kept: 12 characters take 26 bytes instead of the 2,048 of the scratch
  // buffer.
  auto *description =
      static_cast<CHAR16 *>(PoolAllocCopy(EfiBootServicesData, (length + 1) * sizeof(CHAR16), text));
  PoolFree(text);
  if (description == NULL) return 0;
  PoolFree(Node->Description);
  Node->Description = description;
  return length;
}

BOOLEAN PathFromHandle(BootOptionNode *Node) {
  if (Node->FilePathList != NULL || Node->BbsEntry != NULL || Node->DeviceHandle == NULL) return FALSE;
  UINTN size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOfHandle(Node->DeviceHandle, &size);
  if (path == NULL) return FALSE;
  auto *copy = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(EfiBootServicesData, size, path));
  if (copy == NULL) return FALSE;
  Node->FilePathList = copy;
  Node->FilePathListSize = size;
  return TRUE;
}

BOOLEAN AppendNamePath(BootOptionNode *Node) {
  auto *name = static_cast<CHAR16 *>(PoolAlloc(kDeviceTextChars * sizeof(CHAR16)));
  if (name == NULL) return FALSE;
  const NamedDevice device = NamedDeviceOf(Node);
  UINTN nameSize = 0;
  // DeviceName fills name before BuildNamePath starts; a device without a name gives length 0 and
  // so NULL.
  EFI_DEVICE_PATH_PROTOCOL *namePath =
      BuildNamePath(name, DeviceName(&device, name, kDeviceTextChars), &nameSize);
  PoolFree(name);
  if (namePath == NULL) return FALSE;
  const UINTN oldSize = Node->FilePathList != NULL ? Node->FilePathListSize : 0;
  auto *list = static_cast<UINT8 *>(PoolAlloc(oldSize + nameSize));
  if (list == NULL) {
    PoolFree(namePath);
    return FALSE;
  }
  if (oldSize != 0) CopyMem(list, Node->FilePathList, oldSize);
  // The name path goes behind the end node of the old list, which leaves two complete paths for
  // OptionMatchesDevice to walk one after the other.
  CopyMem(list + oldSize, namePath, nameSize);
  PoolFree(namePath);
  PoolFree(Node->FilePathList);
  Node->FilePathList = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(list);
  Node->FilePathListSize = oldSize + nameSize;
  return TRUE;
}

BOOLEAN AssignOptionPaths(BootOptionNode *Node) {
  BOOLEAN any = FALSE;
  for (const OptionPathBuilder *builder = OptionPathBuilders; *builder != NULL; ++builder) {
    if ((*builder)(Node)) any = TRUE;
  }
  return any;
}
