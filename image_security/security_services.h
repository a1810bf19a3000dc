// The Security, Security2 and deferred image load protocol instances this driver installs.
#pragma once

#include "firmware_support/uefi/protocols/security.h"

EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL *This, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL *File);

// Images from outside trusted firmware go through the deferral check first; then the handlers
// run for verification, deferral, measurement and connect policy.
EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL *This,
                                     const EFI_DEVICE_PATH_PROTOCOL *File, void *FileBuffer, UINTN FileSize,
                                     BOOLEAN BootPolicy);

extern EFI_SECURITY_ARCH_PROTOCOL gSecurityProtocol;
extern EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Protocol;
extern EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoadProtocol;
