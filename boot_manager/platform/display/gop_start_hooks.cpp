/*
 * Replaces the Start function of display controller drivers with a wrapper that prefers the stored
 * output path. Installation goes from each PCI handle to its managing driver and that driver's
 * binding, saving the original Start in a linked list held in the shared display state. When a
 * wrapped driver is started, the wrapper looks up its record by binding, reads the stored path
 * again, and calls the saved Start once or twice. The records must outlive installation, because
 * the replaced function pointers depend on them.
 */
#include "boot_manager/platform/display/gop_start_hooks.h"

#include "boot_manager/core/consoles/pci_handles.h"
#include "boot_manager/platform/display/display_guids.h"
#include "boot_manager/platform/display/display_state.h"
#include "boot_manager/platform/display/gop_output_path.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/pci_io.h"

namespace {

inline constexpr UINT8 kDisplayBaseClass = 0x03;

BOOLEAN Contains(const EFI_HANDLE *Handles, UINTN Count, EFI_HANDLE Handle) {
  for (UINTN i = 0; i < Count; ++i)
    if (Handles[i] == Handle) return TRUE;
  return FALSE;
}

// The first BY_DRIVER open of Controller among the opens of one protocol of Handle.
EFI_HANDLE DriverAmongOpens(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Controller,
                            const EFI_HANDLE *All, UINTN AllCount) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = NULL;
  UINTN count = 0;
  if (EFI_ERROR(gServices.BootServices->OpenProtocolInformation(Handle, Protocol, &entries, &count)))
    return NULL;
  EFI_HANDLE driver = NULL;
  for (UINTN i = 0; i < count && driver == NULL; ++i) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &entry = entries[i];
    // The attribute is tested as a bit, so an open that is also exclusive counts. The agent must
    // be in the handle snapshot because the caller goes on to open protocols on it.
    if ((entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && entry.ControllerHandle == Controller &&
        Contains(All, AllCount, entry.AgentHandle))
      driver = entry.AgentHandle;
  }
  PoolFree(entries);
  return driver;
}

// A linear search by binding pointer, used both to avoid wrapping twice and to find the saved
// Start when the wrapper runs.
GopStartHook *HookOf(const EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  for (GopStartHook *hook = gDisplayHooks.FirstGopStartHook; hook != NULL; hook = hook->Forward)
    if (hook->Binding == Binding) return hook;
  return NULL;
}

// Adds at the tail. In an empty list the record becomes both first and last; otherwise the old
// last record is linked forward to it.
void AppendHook(GopStartHook *Hook) {
  Hook->Forward = NULL;
  Hook->Back = gDisplayHooks.LastGopStartHook;
  if (gDisplayHooks.LastGopStartHook != NULL) {
    gDisplayHooks.LastGopStartHook->Forward = Hook;
  } else {
    gDisplayHooks.FirstGopStartHook = Hook;
  }
  gDisplayHooks.LastGopStartHook = Hook;
}

// Goes from a PCI handle to the binding of the driver managing it and replaces that binding's
// Start. A controller without a driver is passed over, so drivers have to be connected before this
// runs.
void WrapDriverOf(EFI_HANDLE PciHandle) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  const EFI_HANDLE driver = FindManagingDriver(PciHandle);
  if (driver == NULL) return;
  // TEST_PROTOCOL only asks whether the GUID is present, so there is no interface to receive and
  // no open to close.
  if (!EFI_ERROR(bs->OpenProtocol(driver, &GopStartExemptGuid, NULL, gServices.ImageHandle, NULL,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return;
  UINT8 baseClass = 0;
  if (!ReadPciBaseClass(PciHandle, &baseClass) || baseClass != kDisplayBaseClass) return;

  // The record is allocated before the binding is touched, so running out of memory leaves the
  // driver as it was.
  auto *hook = static_cast<GopStartHook *>(PoolAllocOfType(EfiBootServicesData, sizeof(GopStartHook)));
  if (hook == NULL) return;
  void *iface = NULL;
  if (EFI_ERROR(bs->OpenProtocol(driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &iface, gServices.ImageHandle,
                                 NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    PoolFree(hook);
    return;
  }
  auto *binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(iface);
  // A driver of two display controllers is wrapped once: wrapping it again would save the
  // wrapper as the driver's own Start.
  if (binding->Start == GopStartWrapper || HookOf(binding) != NULL) {
    PoolFree(hook);
    return;
  }
  hook->Binding = binding;
  // The original must be saved before the next line overwrites it, as the wrapper has no other way
  // to reach the driver.
  hook->SavedStart = binding->Start;
  binding->Start = GopStartWrapper;
  AppendHook(hook);
}

// The last node before the end of a well-formed path (the end node for a path of none).
EFI_DEVICE_PATH_PROTOCOL *LastNodeOf(EFI_DEVICE_PATH_PROTOCOL *Path) {
  // For nodes A, B, End the result is B, and for End alone it is End. The result points into the
  // given path, so that buffer must outlive its use.
  EFI_DEVICE_PATH_PROTOCOL *last = Path;
  for (EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEndType(node); node = NextDevicePathNode(node))
    last = node;
  return last;
}

}  // namespace

EFI_HANDLE FindManagingDriver(EFI_HANDLE Controller) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *all = NULL;
  // One snapshot serves both as the list to search and as the test that an agent is a handle.
  if (EFI_ERROR(bs->LocateHandleBuffer(AllHandles, NULL, NULL, &count, &all))) return NULL;
  EFI_HANDLE driver = NULL;
  // Both loops stop at the first match, and the buffers are still freed on the way out. A handle
  // whose protocols cannot be listed is skipped.
  for (UINTN i = 0; i < count && driver == NULL; ++i) {
    EFI_GUID **protocols = NULL;
    UINTN protocolCount = 0;
    if (EFI_ERROR(bs->ProtocolsPerHandle(all[i], &protocols, &protocolCount))) continue;
    for (UINTN p = 0; p < protocolCount && driver == NULL; ++p)
      driver = DriverAmongOpens(all[i], protocols[p], Controller, all, count);
    PoolFree(protocols);
  }
  PoolFree(all);
  return driver;
}

void WrapDisplayDriverStarts() {
  if (gDisplayHooks.GopHooksInstalled) return;
  EFI_DEVICE_PATH_PROTOCOL *output = NULL;
  UINTN outputSize = 0;
  // The path is read here only to learn that a valid one exists; the wrapper fetches its own copy.
  // The installed flag is set after this check, so a call made without a stored path can be
  // repeated later.
  if (EFI_ERROR(ReadGopOutputDp(&output, &outputSize))) return;
  gDisplayHooks.GopHooksInstalled = TRUE;

  UINTN count = 0;
  EFI_HANDLE *pciHandles = NULL;
  if (!EFI_ERROR(gServices.BootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, NULL,
                                                            &count, &pciHandles))) {
    for (UINTN i = 0; i < count; ++i) WrapDriverOf(pciHandles[i]);
    PoolFree(pciHandles);
  }
  PoolFree(output);
}

EFI_STATUS EFIAPI GopStartWrapper(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  const GopStartHook *hook = HookOf(This);
  // Without a record there is no original to call, and calling the binding's current Start would
  // re-enter this wrapper.
  if (hook == NULL || hook->SavedStart == NULL) return EFI_NOT_FOUND;

  EFI_DEVICE_PATH_PROTOCOL *output = NULL;
  UINTN outputSize = 0;
  if (!EFI_ERROR(ReadGopOutputDp(&output, &outputSize))) {
    // The stored output is already running, so the driver is not called again.
    if (GraphicsOutputHasPath(output, outputSize)) {
      PoolFree(output);
      return EFI_ALREADY_STARTED;
    }
    // The driver receives only the final node as its remaining path, since the earlier nodes lead
    // to the controller. The stored path is freed only after the call because that node lies
    // inside it.
    const EFI_STATUS status = hook->SavedStart(This, Controller, LastNodeOf(output));
    PoolFree(output);
    if (!EFI_ERROR(status)) return status;
  }
  // Reached when no valid path is stored or the attempt on it failed, so the caller's own request
  // still gets its turn.
  return hook->SavedStart(This, Controller, RemainingDevicePath);
}
