/*
 * Announces milestones by briefly installing a protocol or by signalling an event group, and
 * reports progress codes through a status code protocol cached in gHandoff.
 */
#include "boot_manager/core/handoff/signals.h"

#include "boot_manager/core/handoff/handoff_state.h"
#include "firmware_support/services.h"

namespace {

// Does nothing, but CreateEventEx demands a notify function for a notify-signal event.
void EFIAPI IgnoreSignal(EFI_EVENT Event, void *Context) {}

EFI_STATUS_CODE_PROTOCOL *StatusCodeProtocol() {
  // Only a successful lookup is cached, so reports made before the protocol exists do not stop
  // later ones.
  if (gHandoff.StatusCode != NULL) return gHandoff.StatusCode;
  void *iface = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, NULL, &iface)))
    return NULL;
  gHandoff.StatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL *>(iface);
  return gHandoff.StatusCode;
}

}  // namespace

EFI_STATUS ReportProgress(UINT32 Value) {
  EFI_STATUS_CODE_PROTOCOL *statusCode = StatusCodeProtocol();
  if (statusCode == NULL) return EFI_UNSUPPORTED;
  return statusCode->ReportStatusCode(EFI_PROGRESS_CODE, Value, 0, NULL, NULL);
}

EFI_STATUS SignalProtocol(const EFI_GUID *Guid) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_HANDLE handle = NULL;
  EFI_STATUS status = bs->InstallProtocolInterface(&handle, Guid, EFI_NATIVE_INTERFACE, NULL);
  if (EFI_ERROR(status)) return status;
  // Removing the handle's only protocol also destroys the handle, so repeated signals leave
  // nothing behind.
  return bs->UninstallProtocolInterface(handle, Guid, NULL);
}

void SignalEventGroup(const EFI_GUID *Group) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_EVENT event = NULL;
  if (EFI_ERROR(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, NULL, Group, &event)))
    return;
  // Signalling one member of an event group signals every event in it.
  bs->SignalEvent(event);
  bs->CloseEvent(event);
}
