/*
 * Puts a verification's state at a known start, with everything zeroed except the service and the
 * hash index.
 */
#include "image_security/verification_context.h"

#include "firmware_support/memory.h"

void ResetDigestState(DigestState *Digest) {
  ZeroBytes(Digest, sizeof *Digest);
  // Zero is a valid index, so zeroing alone would read as a chosen algorithm.
  Digest->CurrentHashIndex = kNoDigestIndex;
}

void BeginVerification(VerificationContext *Context, SignatureServiceProtocol *Service) {
  ZeroBytes(Context, sizeof *Context);
  Context->SignatureService = Service;
  ResetDigestState(&Context->Digest);
}
