// What one verification hands from the verifier to the digest and the database lookups: the
// image under test, the digest last computed over it, the db entry that verified a signature
// and the signing time a dbt timestamp gave. Each call reads and changes only the context it
// is given; the verifier makes one per image, and nothing in it outlives the verification.
#pragma once

#include "firmware_support/uefi/base.h"
#include "firmware_support/uefi/protocols/signature_service.h"

inline constexpr UINTN kNoDigestIndex = 4;
inline constexpr UINTN kMaxDigestSize = 64;

// The image the verifier is judging; set before any digest or lookup call.
struct ImageUnderTest {
  const UINT8 *FileBuffer;
  UINTN FileSize;
  UINT32 PeHeaderOffset;     // e_lfanew, or 0 for a file without the MZ header
  const UINT8 *PeSignature;  // FileBuffer + PeHeaderOffset
};

struct DigestState {
  UINT8 ImageDigest[kMaxDigestSize];
  UINTN DigestSize;         // 20, 32, 48, 64; 0 before the first digest of a verification
  EFI_GUID DigestCertType;  // signature type of lists holding such digests
  UINTN CurrentHashIndex;   // 0-3, or kNoDigestIndex
  // ImageDigest holds the finished digest of CurrentHashIndex: the image does not change
  // during a verification, so a second signature of the same algorithm takes it as it is.
  BOOLEAN Computed;
};

struct VerificationContext {
  SignatureServiceProtocol *SignatureService;  // NULL when the platform has none
  ImageUnderTest Image;
  DigestState Digest;
  // Set by a db certificate hit; the verifier publishes them when it allows the image.
  UINT32 VerifiedDbEntryOffset;  // of the EFI_SIGNATURE_DATA within the db variable's data
  UINT32 VerifiedDbEntrySize;    // the list's SignatureSize
  // Seconds since 1970 of the timestamp the last dbt lookup verified; 0 at each lookup start.
  INT32 SigningTime;
};

// DigestSize 0, CurrentHashIndex kNoDigestIndex, ImageDigest zeroed, nothing computed.
void ResetDigestState(DigestState *Digest);

// A context with no image, no digest and no db entry yet, calling Service.
void BeginVerification(VerificationContext *Context, SignatureServiceProtocol *Service);
