/*
 * Tracks the end of DXE and the locking of SMM, and halts the machine if an image was let through
 * between them. OnEndOfDxe sets the flag that makes CheckDeferral let images through and note that
 * it did; OnReadyToLock reads that note once the lock protocol is present.
 */
#include "image_security/dxe_signals.h"

#include "firmware_support/cpu_access.h"
#include "firmware_support/notify.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/status_code.h"
#include "image_security/deferred_images.h"
#include "image_security/policy_protocols.h"

DxeSignalState gDxeSignals;

void ResetDxeSignals() {
  gDxeSignals = DxeSignalState{};
}

void EFIAPI OnEndOfDxe(EFI_EVENT, void *) {
  gDeferral.EndOfDxeSeen = TRUE;
}

void EFIAPI OnReadyToLock(EFI_EVENT Event, void *) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  void *lock = NULL;
  // The event can fire before the protocol exists; returning with it still open leaves it armed
  // for a later installation.
  if (EFI_ERROR(bs->LocateProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, NULL, &lock))) return;
  bs->CloseEvent(Event);
  gDxeSignals.ReadyToLockEvent = NULL;
  // Set by CheckDeferral for a non-NULL path after end of DXE, whether or not the path was queued.
  if (!gDeferral.LoadedAfterEndOfDxe) return;
  if (gDxeSignals.StatusCode == NULL) {
    void *iface = NULL;
    if (!EFI_ERROR(bs->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, NULL, &iface)))
      gDxeSignals.StatusCode = iface;
  }
  // The report is optional: without the status code protocol the halt still follows.
  if (auto *statusCode = static_cast<EFI_STATUS_CODE_PROTOCOL *>(gDxeSignals.StatusCode))
    statusCode->ReportStatusCode(kIllegalLoadStatusCodeType, kIllegalLoadStatusCodeValue, 0,
                                 &IMAGE_SECURITY_CALLER_ID_GUID, NULL);
  CpuHaltForever();
}

void StartDxeSignalTracking() {
  EFI_EVENT event = NULL;
  if (!EFI_ERROR(gServices.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, NULL,
                                                       &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event)))
    gDxeSignals.EndOfDxeEvent = event;
  gDxeSignals.ReadyToLockEvent = NotifyOnProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, OnReadyToLock,
                                                  &gDxeSignals.ReadyToLockRegistration);
}
