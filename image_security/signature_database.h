// Lookups of the image digest and of PKCS#7 signatures in the db, dbx and dbt variables.
#pragma once

#include "firmware_support/uefi/base.h"
#include "image_security/verification_context.h"

// The kind of list a certificate lookup ended in.
inline constexpr UINT8 kListKindNone = 0;
inline constexpr UINT8 kListKindImageSha256 = 1;  // DigestCertType lists while DigestSize is 32
inline constexpr UINT8 kListKindImageSha384 = 2;  // ... 48
inline constexpr UINT8 kListKindImageSha512 = 3;  // ... 64
inline constexpr UINT8 kListKindX509 = 4;
inline constexpr UINT8 kListKindX509Sha256 = 5;  // to-be-signed digest + TimeOfRevocation
inline constexpr UINT8 kListKindX509Sha384 = 6;
inline constexpr UINT8 kListKindX509Sha512 = 7;

// Name is L"db", L"dbx" or L"dbt". A dbx that exists but cannot be read forbids: the lookups
// answer TRUE for it. Both look for the context's digest; a signature lookup starts by
// clearing SigningTime, and a db certificate hit sets VerifiedDbEntryOffset and
// VerifiedDbEntrySize, a dbt hit SigningTime.
BOOLEAN IsDigestInDatabase(const VerificationContext *Context, const CHAR16 *Name);
BOOLEAN IsSignatureInDatabase(VerificationContext *Context, const UINT8 *P7Data, UINTN P7Size,
                              const CHAR16 *Name, UINT8 Operation, UINT8 *MatchedKind);

// EFI_INVALID_PARAMETER (and 0) for a date before 1970 or a field out of range.
EFI_STATUS TimeToSeconds(const EFI_TIME *Time, UINT64 *Seconds);
