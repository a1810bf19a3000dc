/*
 * Tests whether a boot file can be opened. OpenBootFile checks the path, takes the name from its
 * first file-path node, and opens that name on the device's file system. Path problems give
 * EFI_DEVICE_ERROR, while file system errors are returned as they are. The file's contents are not
 * read.
 */
#include "boot_manager/platform/fast_path/open_boot_file.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"

namespace {

// Walks without checks of its own, so the path must have been validated first.
const EFI_DEVICE_PATH_PROTOCOL *FirstFileNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEnd(node); node = NextDevicePathNode(node))
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP) return node;
  return NULL;
}

// A terminated, aligned pool copy of the node's name; NULL when the name has no terminator
// inside the node.
CHAR16 *CopyFileName(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN nameBytes = DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const UINT8 *name = reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINTN terminated = 0;
  // Looks for the first zero character, staying inside the node. A one-letter name has its zero at
  // offset 2, so 4 bytes are copied; anything after the terminator is left out.
  for (UINTN offset = 0; offset + sizeof(CHAR16) <= nameBytes && terminated == 0; offset += sizeof(CHAR16))
    if (ReadUnaligned16(name + offset) == 0) terminated = offset + sizeof(CHAR16);
  if (terminated == 0) return NULL;
  return static_cast<CHAR16 *>(PoolAllocCopy(EfiBootServicesData, terminated, name));
}

}  // namespace

EFI_STATUS OpenBootFile(EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (EFI_ERROR(IsKnownDevicePath(Path, kKnownDevicePathMaxSize))) return EFI_DEVICE_ERROR;
  const EFI_DEVICE_PATH_PROTOCOL *fileNode = FirstFileNode(Path);
  if (fileNode == NULL) return EFI_DEVICE_ERROR;
  CHAR16 *name = CopyFileName(fileNode);
  if (name == NULL) return EFI_DEVICE_ERROR;

  EFI_STATUS status = EFI_SUCCESS;
  void *iface = NULL;
  EFI_FILE_PROTOCOL *root = NULL;
  EFI_FILE_PROTOCOL *file = NULL;
  status = gServices.BootServices->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &iface);
  // Success with no interface is turned into an error, so the steps below never use a NULL
  // pointer.
  if (!EFI_ERROR(status) && iface == NULL) status = EFI_UNSUPPORTED;
  if (!EFI_ERROR(status)) {
    auto *fileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(iface);
    status = fileSystem->OpenVolume(fileSystem, &root);
  }
  if (!EFI_ERROR(status)) {
    status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(status)) file->Close(file);
    root->Close(root);
  }
  // Reached on success and failure alike once the name exists, so the copy is freed on each of
  // these ways out.
  PoolFree(name);
  return status;
}
