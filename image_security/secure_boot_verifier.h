// The Secure Boot verifier: registered once variable services are ready.
#pragma once

#include "firmware_support/uefi/device_path.h"

struct VerifierState {
  UINT8 SecureBootState;   // fixed at registration
  UINT8 AuditModeState;    // read again at every verification
  void *SignatureService;  // NULL when the platform has none
};

extern VerifierState gVerifier;

void ResetVerifierState();

// Reads SecureBoot (1 unless it is one byte with attributes BOOTSERVICE|RUNTIME), locates the
// signature service and adds the verifier to the handler table.
void EFIAPI OnVariablesReady(EFI_EVENT Event, void *Context);

// Images from trusted firmware, and every image while Secure Boot and audit mode are both off,
// run. Signature and digest checks are not part of this driver yet, so every other image is
// refused: the verifier fails closed.
EFI_STATUS SecureBootVerifier(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                              void *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
