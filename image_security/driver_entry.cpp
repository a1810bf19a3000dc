/*
 * Brings the driver up in a fixed order: firmware services, cleared module state, trusted volume
 * tracking and handlers, then the published protocols and the DXE notifications. Failures along
 * the way are tolerated, so a handle or event left NULL in gImageSecurityHandles shows a step that
 * did not succeed.
 */
#include "image_security/driver_entry.h"

#include "firmware_support/services.h"
#include "image_security/auth_handlers.h"
#include "image_security/deferred_images.h"
#include "image_security/dxe_signals.h"
#include "image_security/policy_handlers.h"
#include "image_security/policy_protocols.h"
#include "image_security/secure_boot_verifier.h"
#include "image_security/security_services.h"
#include "image_security/trusted_fv.h"

ImageSecurityHandles gImageSecurityHandles;

namespace {

// Every piece of module state starts over, so that a second start (a test) sees a fresh driver.
void ResetModuleState() {
  ResetTrustedFvState();
  ResetAuthHandlerTable();
  ResetDeferredImages();
  ResetDxeSignals();
  ResetPolicyHandlers();
  ResetVerifierState();
  gImageSecurityHandles = ImageSecurityHandles{};
}

// Only installations after this point run the verifier registration: the event is not
// signalled at creation.
void WatchVariablesReady() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_EVENT event = NULL;
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnVariablesReady, NULL, &event))) return;
  if (EFI_ERROR(bs->RegisterProtocolNotify(&VariablesReadySignalProtocolGuid, event,
                                           &gImageSecurityHandles.VariablesReadyRegistration))) {
    // Without a registration the event would never be signalled, so it is closed, and
    // VariablesReadyEvent is set only when both steps succeeded.
    bs->CloseEvent(event);
    return;
  }
  gImageSecurityHandles.VariablesReadyEvent = event;
}

}  // namespace

EFI_STATUS ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeFirmwareServices(ImageHandle, SystemTable);
  // Has to come before the steps below: they fill gImageSecurityHandles and gDxeSignals, which
  // this clears.
  ResetModuleState();
  EFI_BOOT_SERVICES *bs = gServices.BootServices;

  LoadRomLayout();
  StartFvTracking();
  AddAuthHandler(DevicePathPolicyHandler, AUTH_OP_VERIFY | AUTH_OP_CONNECT_POLICY);
  WatchVariablesReady();
  AddAuthHandler(MeasurementHandler, AUTH_OP_NEEDS_IMAGE | AUTH_OP_MEASURE);

  // The handle is NULL after the reset, so the boot service creates a new one and puts both
  // protocols on it. Callers can find them from here on, which is why the two handlers are added
  // first.
  bs->InstallMultipleProtocolInterfaces(&gImageSecurityHandles.Security, &EFI_SECURITY2_ARCH_PROTOCOL_GUID,
                                        &gSecurity2Protocol, &EFI_SECURITY_ARCH_PROTOCOL_GUID,
                                        &gSecurityProtocol, NULL);
  bs->InstallProtocolInterface(&gImageSecurityHandles.DeferredImageLoad,
                               &EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                               &gDeferredImageLoadProtocol);

  StartDxeSignalTracking();
  return EFI_SUCCESS;
}
