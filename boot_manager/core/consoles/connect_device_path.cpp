/*
 * Brings up devices that may have no handle yet, by alternating between locating the deepest
 * existing handle on a path and connecting drivers there. ConnectDevicePath splits a
 * multi-instance path and hands over each instance in turn, while root bridges are connected
 * straight from their handles. Failures are not reported to the caller.
 */
#include "boot_manager/core/consoles/connect_device_path.h"

#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pci_io.h"

void ConnectDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN RecursiveSteps) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  const EFI_DEVICE_PATH_PROTOCOL *previous = NULL;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *remaining = Instance;
    EFI_HANDLE handle = NULL;
    if (EFI_ERROR(bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &remaining, &handle))) return;
    if (IsDevicePathEnd(remaining)) {
      bs->ConnectController(handle, NULL, NULL, TRUE);
      return;
    }
    // The last connect added nothing to the path, so another round would repeat the same lookup
    // forever.
    if (remaining == previous) return;
    previous = remaining;
    if (EFI_ERROR(bs->ConnectController(handle, NULL, remaining, RecursiveSteps))) return;
  }
}

void ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *copy = DuplicateDevicePath(Path);
  if (copy == NULL) return;
  const EFI_DEVICE_PATH_PROTOCOL *next = copy;
  while (next != NULL) {
    UINTN size = 0;
    EFI_DEVICE_PATH_PROTOCOL *instance = GetNextDevicePathInstance(&next, &size);
    if (instance == NULL) break;
    ConnectDevicePathInstance(instance, FALSE);
    // Each instance is its own allocation, whereas next points into copy, which must therefore
    // outlive the loop.
    PoolFree(instance);
  }
  PoolFree(copy);
}

void ConnectEveryRootBridge() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(
          bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return;
  for (UINTN i = 0; i < count; ++i) bs->ConnectController(handles[i], NULL, NULL, FALSE);
  PoolFree(handles);
}
