/*
 * Routes image authentication requests into the registered handlers: one entry point passes only a
 * status and path, the other also passes the image and can stop at the deferral check before any
 * handler runs.
 */
#include "image_security/security_services.h"

#include "image_security/auth_handlers.h"
#include "image_security/deferred_images.h"
#include "image_security/image_origin.h"

constinit EFI_SECURITY_ARCH_PROTOCOL gSecurityProtocol = {FileAuthenticationState};
constinit EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Protocol = {FileAuthentication};
constinit EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoadProtocol = {GetImageInfo};

EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL *This, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL *File) {
  EFI_STATUS status = RunAuthHandlers(AUTH_OP_STATE, AuthenticationStatus, File, NULL, 0, FALSE);
  return status != EFI_SUCCESS ? status : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                     const EFI_DEVICE_PATH_PROTOCOL *File, void *FileBuffer, UINTN FileSize,
                                     BOOLEAN BootPolicy) {
  // A NULL File counts as outside trusted firmware, and testing it first keeps NULL from
  // ClassifyImage. Without a buffer the deferral check is skipped, yet the handlers still run.
  if (FileBuffer != NULL && (File == NULL || ClassifyImage(File) != OriginTrustedFirmware)) {
    EFI_STATUS status = CheckDeferral(File, BootPolicy);
    if (EFI_ERROR(status)) return status;
  }
  // This protocol receives no authentication status, so handlers get 0.
  return RunAuthHandlers(AUTH_OP_VERIFY | AUTH_OP_DEFER | AUTH_OP_MEASURE | AUTH_OP_CONNECT_POLICY, 0, File,
                         FileBuffer, FileSize, BootPolicy);
}
