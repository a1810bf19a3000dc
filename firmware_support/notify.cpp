#include "firmware_support/notify.h"

#include "firmware_support/services.h"

#if defined(FW_IMAGE_SECURITY_COPY) == defined(FW_BOOT_MANAGER_HELPERS)
#error "build this file as exactly one driver's copy: FW_IMAGE_SECURITY_COPY or FW_BOOT_MANAGER_HELPERS"
#endif

// The image security driver registers after some protocols it watches may already be
// installed, so its copy signals the new event once to pick those up; the boot manager only
// wants installations that happen after registration.
#if defined(FW_IMAGE_SECURITY_COPY)
inline constexpr bool kSignalAtCreation = true;
#else
inline constexpr bool kSignalAtCreation = false;
#endif

EFI_EVENT NotifyOnProtocol(const EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                           void **Registration) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  if (bs == NULL || ProtocolGuid == NULL || NotifyFunction == NULL || Registration == NULL) return NULL;

  EFI_EVENT event = NULL;
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, NULL, &event))) return NULL;
  if (EFI_ERROR(bs->RegisterProtocolNotify(ProtocolGuid, event, Registration))) {
    bs->CloseEvent(event);
    return NULL;
  }
  if (kSignalAtCreation) bs->SignalEvent(event);
  return event;
}
