// The Authenticode digest of the image under test, computed through the platform's signature
// service, and the digest a signature asks for.
#pragma once

#include "firmware_support/uefi/base.h"
#include "image_security/verification_context.h"

inline constexpr UINTN kDigestAlgorithmCount = 4;  // indices 0 SHA-1 .. 3 SHA-512

struct DigestAlgorithm {
  UINTN DigestSize;
  const EFI_GUID *CertType;       // EFI_CERT_SHA*_GUID
  const EFI_GUID *HashAlgorithm;  // the service's HashRegions GUID
};
// Indexed by digest index.
extern const DigestAlgorithm kDigestAlgorithms[kDigestAlgorithmCount];

// Authenticode hash of the context's image with algorithm Index into its digest state. Sets
// DigestSize, DigestCertType and CurrentHashIndex first (they stay set when the digest fails).
BOOLEAN ComputeImageDigest(VerificationContext *Context, UINTN Index);

// Operation 6 names the signature's digest algorithm; the image digest is computed with it.
// A digest of that algorithm already computed in this verification is kept, not computed
// again. A service error is returned as is; a failed digest is EFI_SECURITY_VIOLATION; an
// algorithm above 3 is EFI_UNSUPPORTED.
EFI_STATUS HashBySignature(VerificationContext *Context, const UINT8 *P7Data, UINTN P7Size);

// Operation 0: the service drops what it holds for this signature.
void ReleaseSignature(const VerificationContext *Context, const UINT8 *P7Data, UINTN P7Size);
