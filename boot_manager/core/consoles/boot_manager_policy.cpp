/*
 * Implements the protocol through which other drivers ask for a device path or a whole class of
 * devices to be connected. Both entry points first refuse callers above the application level. A
 * path is connected driver by driver until it resolves completely; the class request maps its GUID
 * to the console variables, the network controllers or all handles. Network controllers are found
 * by their PCI class and then go back through the protocol's own ConnectDevicePath.
 */
#include "boot_manager/core/consoles/boot_manager_policy.h"

#include "boot_manager/core/consoles/console_steps.h"
#include "boot_manager/core/consoles/console_variables.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pci_io.h"

EFI_BOOT_MANAGER_POLICY_PROTOCOL gBootManagerPolicyProtocol = {
    kBootManagerPolicyRevision, PolicyConnectDevicePath, PolicyConnectDeviceClass};

namespace {

inline constexpr UINT8 kNetworkControllerClass = 0x02;
// In PCI configuration space the byte at 0x0B is the base class; 0x02 there marks a network
// controller.
inline constexpr UINT32 kBaseClassOffset = 0x0B;

// Connecting may run driver code that expects the application level; a caller at a raised level
// (a notification) gets EFI_UNSUPPORTED.
BOOLEAN CalledAtApplicationLevel() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  // Boot services have no call that just reads the level: RaiseTPL returns the previous one, and
  // RestoreTPL puts it back at once.
  const EFI_TPL current = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(current);
  return current == TPL_APPLICATION;
}

BOOLEAN SameGuid(const EFI_GUID *A, const EFI_GUID &B) {
  return CompareBytes(A, &B, sizeof(EFI_GUID)) == 0;
}

EFI_STATUS ConnectNetworkControllers(EFI_BOOT_MANAGER_POLICY_PROTOCOL *This) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return EFI_NOT_FOUND;
  // Stays the answer when no network controller is found.
  EFI_STATUS result = EFI_NOT_FOUND;
  BOOLEAN succeeded = FALSE;
  for (UINTN i = 0; i < count; ++i) {
    void *pciIo = NULL;
    void *path = NULL;
    UINT8 baseClass = 0;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_PCI_IO_PROTOCOL_GUID, &pciIo)) ||
        EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)))
      continue;
    auto *io = static_cast<EFI_PCI_IO_PROTOCOL *>(pciIo);
    if (EFI_ERROR(io->Pci.Read(io, EfiPciIoWidthUint8, kBaseClassOffset, 1, &baseClass)) ||
        baseClass != kNetworkControllerClass)
      continue;
    const EFI_STATUS status =
        This->ConnectDevicePath(This, static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path), TRUE);
    // The first success is final, though later controllers are still connected. Results of
    // EFI_NOT_FOUND, EFI_SUCCESS, EFI_DEVICE_ERROR give EFI_SUCCESS; with failures alone the last
    // one is returned.
    if (succeeded) continue;
    result = status;
    succeeded = !EFI_ERROR(status);
  }
  PoolFree(handles);
  return result;
}

}  // namespace

EFI_STATUS EFIAPI PolicyConnectDevicePath(EFI_BOOT_MANAGER_POLICY_PROTOCOL *This,
                                          EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Recursive) {
  if (!CalledAtApplicationLevel()) return EFI_UNSUPPORTED;
  if (DevicePath == NULL) {
    ConnectAllHandles();
    return EFI_SUCCESS;
  }
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  const EFI_DEVICE_PATH_PROTOCOL *previous = NULL;
  for (;;) {
    // Each round starts again from the full path, because the previous connect may have produced a
    // deeper handle.
    EFI_DEVICE_PATH_PROTOCOL *remaining = DevicePath;
    EFI_HANDLE handle = NULL;
    EFI_STATUS status = bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &remaining, &handle);
    if (EFI_ERROR(status)) return status;
    // The whole path has a handle now. The caller's Recursive applies here, while the steps on the
    // way are connected non-recursively.
    if (IsDevicePathEnd(remaining)) return bs->ConnectController(handle, NULL, NULL, Recursive);
    // The same remainder twice means the last connect created no child on the path; without this
    // test the loop would not end.
    if (remaining == previous) return EFI_NOT_FOUND;
    previous = remaining;
    status = bs->ConnectController(handle, NULL, remaining, FALSE);
    if (EFI_ERROR(status)) return status;
  }
}

EFI_STATUS EFIAPI PolicyConnectDeviceClass(EFI_BOOT_MANAGER_POLICY_PROTOCOL *This, EFI_GUID *Class) {
  if (!CalledAtApplicationLevel()) return EFI_UNSUPPORTED;
  if (Class == NULL) return EFI_NOT_FOUND;
  if (SameGuid(Class, EFI_BOOT_MANAGER_POLICY_CONSOLE_GUID)) {
    // ConnectConsoleVariable reports no result, so this class succeeds even when neither variable
    // could be connected.
    ConnectConsoleVariable(u"ConOut");
    ConnectConsoleVariable(u"ConIn");
    return EFI_SUCCESS;
  }
  if (SameGuid(Class, EFI_BOOT_MANAGER_POLICY_NETWORK_GUID)) return ConnectNetworkControllers(This);
  if (SameGuid(Class, EFI_BOOT_MANAGER_POLICY_CONNECT_ALL_GUID)) {
    ConnectAllHandles();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

void InstallBootManagerPolicy() {
  EFI_HANDLE handle = NULL;
  gServices.BootServices->InstallProtocolInterface(&handle, &EFI_BOOT_MANAGER_POLICY_PROTOCOL_GUID,
                                                   EFI_NATIVE_INTERFACE, &gBootManagerPolicyProtocol);
}
