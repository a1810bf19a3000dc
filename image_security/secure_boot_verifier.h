// The Secure Boot verifier: registered once variable services are ready, it decides whether an
// image from outside trusted firmware may run, from its Authenticode signatures and its digests
// against dbx and db, and records its findings in the image execution information table.
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/protocols/signature_service.h"

struct VerifierState {
  UINT8 SecureBootState;                       // fixed at registration
  UINT8 AuditModeState;                        // read again at every verification
  SignatureServiceProtocol *SignatureService;  // NULL when the platform has none
  // FALSE (the default): the digest loop computes only the digests a db or dbx list could
  // match or a record needs. TRUE: every SHA-256/384/512 digest, as the plain loop does; the
  // verdicts and records are the same either way (benchmarks and tests compare the two).
  BOOLEAN PlainDigestLoop;
};

extern VerifierState gVerifier;

void ResetVerifierState();

// Reads SecureBoot (1 unless it is one byte with attributes BOOTSERVICE|RUNTIME), locates the
// signature service and adds the verifier to the handler table.
void EFIAPI OnVariablesReady(EFI_EVENT Event, void *Context);

// EFI_SUCCESS: the image may run; EFI_ACCESS_DENIED: refused, with an execution-table entry.
// Trusted firmware always runs, unrecorded; so does everything while Secure Boot and audit mode
// are both off. In audit mode every image runs and every finding is recorded. A dbx hit (a
// signature or a digest) refuses; otherwise a db certificate or a db digest allows.
EFI_STATUS SecureBootVerifier(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                              void *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
