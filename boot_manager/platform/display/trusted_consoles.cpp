/*
 * Connects the trusted instances listed in ConIn and ConOut, input first. Each variable is read,
 * checked for form and split into pool copies; each copy goes through the trust test, gets a plan
 * from PlanTrustedConnect and is connected by one of three routes. Two of the routes use
 * ConnectToHandle, which alternates between locating the deepest handle on the path and connecting
 * it. Connection failures are not passed up, so the remaining instances still get their turn.
 */
#include "boot_manager/platform/display/trusted_consoles.h"

#include "boot_manager/core/consoles/pci_handles.h"
#include "boot_manager/core/variables/read_variable.h"
#include "boot_manager/platform/display/trusted_console_rules.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/trusted_console_provider.h"

namespace {

inline constexpr UINT8 kUsbHostBaseClass = 0x0C;
inline constexpr UINT8 kUsbHostSubClass = 0x03;

// The provider's first trusted instance equals Instance.
BOOLEAN ProviderTrusts(const EFI_DEVICE_PATH_PROTOCOL *Instance, UINTN InstanceSize) {
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&TrustedConsoleProviderProtocolGuid, NULL, &iface)))
    return FALSE;
  auto *provider = static_cast<TrustedConsoleProviderProtocol *>(iface);
  if (!provider->IsEnabled()) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL *trusted = NULL;
  if (!provider->GetTrustedPath(&trusted) || trusted == NULL) return FALSE;

  // Only the provider's first instance is compared, and it counts for ConIn and ConOut alike,
  // since this function is not told which variable the instance came from.
  const EFI_DEVICE_PATH_PROTOCOL *cursor = trusted;
  UINTN firstSize = 0;
  EFI_DEVICE_PATH_PROTOCOL *first = GetNextDevicePathInstance(&cursor, &firstSize);
  if (first == NULL) return FALSE;
  const BOOLEAN same = IsSameInstance(first, firstSize, Instance, InstanceSize);
  PoolFree(first);
  return same;
}

// A USB class or WWID path names no controller, so it is handed as the remaining path to each host
// controller; statuses are ignored because the device may sit behind another one.
void ConnectOnUsbHostControllers(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  UINTN count = 0;
  EFI_HANDLE *controllers = NULL;
  if (EFI_ERROR(PciHandlesByClass(kUsbHostBaseClass, kUsbHostSubClass, &count, &controllers))) return;
  for (UINTN i = 0; i < count; ++i)
    gServices.BootServices->ConnectController(controllers[i], NULL, Instance, FALSE);
  PoolFree(controllers);
}

// Instance is a pool copy of one instance; it may be cut.
void ConnectTrustedInstance(UINTN Which, EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // Trust is judged on the whole path, before the cut below overwrites one of its nodes.
  if (!IsTrustedConsole(Which, Instance)) return;
  const TrustedConnectPlan plan = PlanTrustedConnect(Instance);
  switch (plan.Kind) {
    case kConnectOnUsbHostControllers:
      ConnectOnUsbHostControllers(Instance);
      return;
    case kConnectTruncated: {
      auto *cut =
          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Instance) + plan.CutOffset);
      // The node is turned into the end node in place: every node has at least this 4-byte header,
      // so nothing beyond it is written.
      cut->Type = END_DEVICE_PATH_TYPE;
      cut->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
      SetDevicePathNodeLength(cut, sizeof(EFI_DEVICE_PATH_PROTOCOL));
      EFI_HANDLE reached = NULL;
      if (!EFI_ERROR(ConnectToHandle(Instance, &reached)))
        gServices.BootServices->ConnectController(reached, NULL, NULL, TRUE);
      return;
    }
    case kConnectWhole:
      ConnectToHandle(Instance, NULL);
      return;
  }
}

void ConnectTrustedInstancesOf(UINTN Which, const CHAR16 *Name) {
  void *value = NULL;
  UINTN size = 0;
  if (EFI_ERROR(ReadVariableInto(Name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &size, &value)) ||
      !IsDevicePathWellFormedWithin(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(value), size)) {
    PoolFree(value);
    return;
  }
  const EFI_DEVICE_PATH_PROTOCOL *cursor = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(value);
  while (cursor != NULL) {
    UINTN instanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *instance = GetNextDevicePathInstance(&cursor, &instanceSize);
    if (instance == NULL) break;
    ConnectTrustedInstance(Which, instance);
    PoolFree(instance);
  }
  PoolFree(value);
}

}  // namespace

void ConnectTrustedConsoles() {
  ConnectTrustedInstancesOf(kTrustedConsoleIn, u"ConIn");
  ConnectTrustedInstancesOf(kTrustedConsoleOut, u"ConOut");
}

BOOLEAN IsTrustedConsole(UINTN Which, const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  const UINTN size = GetDevicePathSize(Instance);
  if (size == 0) return FALSE;
  if (ProviderTrusts(Instance, size)) return TRUE;
  return MatchesStaticTrustedConsole(Which, Instance, size);
}

EFI_STATUS ConnectToHandle(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Last) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  // Raising the level and restoring it at once yields the current TPL, which decides below whether
  // the dispatcher may run.
  const EFI_TPL tpl = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(tpl);

  EFI_HANDLE previous = NULL;
  BOOLEAN dispatched = FALSE;
  for (;;) {
    EFI_DEVICE_PATH_PROTOCOL *rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
    EFI_HANDLE handle = NULL;
    EFI_STATUS status = bs->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &rest, &handle);
    if (EFI_ERROR(status)) return status;
    // For PciRoot/Pci, round one finds the root bridge and connects it with Pci left over; round
    // two should find the Pci handle with nothing left. Finding the root bridge again means no
    // progress: the dispatcher runs once and the connect is repeated. If round three finds the
    // same handle, the result is EFI_NOT_FOUND.
    if (handle == previous) {
      // No driver took the path further: drivers that became dispatchable may, once.
      EFI_DXE_SERVICES *dxe = GetDxeServices();
      if (dispatched || tpl != TPL_APPLICATION || dxe == NULL) return EFI_NOT_FOUND;
      dxe->Dispatch();
      dispatched = TRUE;
    }
    previous = handle;
    status = bs->ConnectController(handle, NULL, rest, FALSE);
    // EFI_NOT_FOUND is tolerated here because the next round's lookup shows whether the path got
    // any further.
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return status;
    if (Last != NULL) *Last = handle;
    if (IsDevicePathEnd(rest)) return EFI_SUCCESS;
  }
}
