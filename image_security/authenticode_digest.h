// The Authenticode digest of the image under test, computed through the platform's signature
// service, and the digest a signature asks for.
#pragma once

#include "firmware_support/uefi/base.h"

// The image the verifier is judging; set before any digest or lookup call.
struct ImageUnderTest {
  const UINT8 *Base;
  UINTN Size;
  UINT32 PeHeaderOffset;     // e_lfanew, or 0 for a file without the MZ header
  const UINT8 *PeSignature;  // Base + PeHeaderOffset
};

inline constexpr UINTN kDigestAlgorithmCount = 4;  // indices 0 SHA-1 .. 3 SHA-512
inline constexpr UINTN kNoDigestIndex = 4;
inline constexpr UINTN kMaxDigestSize = 64;

struct DigestState {
  UINT8 ImageDigest[kMaxDigestSize];
  UINTN DigestSize;         // 20, 32, 48, 64; 0 before the first digest of a verification
  EFI_GUID DigestCertType;  // signature type of lists holding such digests
  UINTN CurrentHashIndex;   // 0-3, or kNoDigestIndex
};

struct DigestAlgorithm {
  UINTN DigestSize;
  const EFI_GUID *CertType;       // EFI_CERT_SHA*_GUID
  const EFI_GUID *HashAlgorithm;  // the service's HashRegions GUID
};
// Indexed by digest index.
extern const DigestAlgorithm kDigestAlgorithms[kDigestAlgorithmCount];

extern ImageUnderTest gImageUnderTest;
extern DigestState gDigest;

// DigestSize 0, CurrentHashIndex kNoDigestIndex, ImageDigest zeroed.
void ResetDigestState();

// Authenticode hash of gImageUnderTest with algorithm Index into gDigest. Sets DigestSize,
// DigestCertType and CurrentHashIndex first (they stay set when the digest fails).
BOOLEAN ComputeImageDigest(UINTN Index);

// Operation 6 names the signature's digest algorithm; the image digest is computed with it.
// A service error is returned as is; a failed digest is EFI_SECURITY_VIOLATION; an algorithm
// above 3 is EFI_UNSUPPORTED.
EFI_STATUS HashBySignature(const UINT8 *P7Data, UINTN P7Size);

// Operation 0: the service drops what it holds for this signature.
void ReleaseSignature(const UINT8 *P7Data, UINTN P7Size);
