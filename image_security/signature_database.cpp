#include "image_security/signature_database.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/signature_service.h"
#include "image_security/signature_list.h"

namespace {

constexpr UINTN kListHeaderSize = sizeof(EFI_SIGNATURE_LIST);
constexpr UINTN kTimeSize = sizeof(EFI_TIME);
constexpr UINT64 kSecondsPerDay = 86400;

// What reading a database gave.
enum DatabaseRead {
  DatabaseData,     // Data and Size hold the variable (Data is the caller's to free)
  DatabaseNone,     // absent, unreadable db or dbt, or no memory: nothing matches
  DatabaseForbids,  // dbx exists but cannot be read: everything is forbidden
};

BOOLEAN IsDbx(const CHAR16 *Name) {
  static constexpr CHAR16 kDbx[] = u"dbx";
  for (UINTN k = 0;; ++k) {
    if (Name[k] != kDbx[k]) return FALSE;
    if (Name[k] == 0) return TRUE;
  }
}

DatabaseRead Failed(const CHAR16 *Name, EFI_STATUS Status) {
  return Status != EFI_NOT_FOUND && IsDbx(Name) ? DatabaseForbids : DatabaseNone;
}

// A failure of either read counts: a dbx gone between the two reads (EFI_NOT_FOUND) matches
// nothing, any other failure of either read forbids. No memory is not a failed read.
DatabaseRead ReadDatabase(const CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  *Data = NULL;
  *Size = 0;
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(Name, &EFI_IMAGE_SECURITY_DATABASE_GUID, NULL, &size, NULL);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? Failed(Name, status) : DatabaseNone;
  UINT8 *data = static_cast<UINT8 *>(PoolAlloc(size));
  if (data == NULL) return DatabaseNone;
  status = rt->GetVariable(Name, &EFI_IMAGE_SECURITY_DATABASE_GUID, NULL, &size, data);
  if (EFI_ERROR(status)) {
    PoolFree(data);
    return Failed(Name, status);
  }
  *Data = data;
  *Size = size;
  return DatabaseData;
}

// One signature list of a database, as far as a walk may use it.
//
// The variable service checks lists when they are written, so these rules only keep a walk over
// damaged data bounded and harmless: a list whose SignatureListSize is below its 28-byte header
// or beyond the bytes left ends the walk (there is no trustworthy next list); a list whose
// SignatureHeaderSize runs past the list, or whose SignatureSize is 0 or below the 16-byte
// SignatureOwner, is stepped over and matches nothing (EntryCount 0). Entries are whole:
// bytes left over after the last full entry are ignored.
struct ListView {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureSize;
  UINTN FirstEntry;  // offset of the first EFI_SIGNATURE_DATA within the variable data
  UINTN EntryCount;
};

BOOLEAN ReadList(const UINT8 *Data, UINTN Size, UINTN Offset, ListView *List) {
  const UINTN left = Size - Offset;
  if (left < kListHeaderSize) return FALSE;
  const UINT8 *at = Data + Offset;
  CopyMem(&List->SignatureType, at, sizeof(EFI_GUID));
  List->SignatureListSize = ReadUnaligned32(at + 16);
  const UINT32 headerSize = ReadUnaligned32(at + 20);
  List->SignatureSize = ReadUnaligned32(at + 24);
  if (List->SignatureListSize < kListHeaderSize || List->SignatureListSize > left) return FALSE;
  List->FirstEntry = Offset + kListHeaderSize + headerSize;
  List->EntryCount = 0;
  const UINTN room = List->SignatureListSize - kListHeaderSize;
  if (headerSize <= room && List->SignatureSize >= kSignatureOwnerSize)
    List->EntryCount = (room - headerSize) / List->SignatureSize;
  return TRUE;
}

// The kind a certificate lookup gives a list (kListKindNone: passed over), and for the
// certificate-hash kinds the size of the hash before TimeOfRevocation.
UINT8 KindOf(const DigestState &Digest, const EFI_GUID &Type, UINTN *HashSize) {
  *HashSize = 0;
  if (Type == Digest.DigestCertType) {
    if (Digest.DigestSize == 32) return kListKindImageSha256;
    if (Digest.DigestSize == 48) return kListKindImageSha384;
    if (Digest.DigestSize == 64) return kListKindImageSha512;
  }
  if (Type == EFI_CERT_X509_GUID) return kListKindX509;
  if (Type == EFI_CERT_X509_SHA256_GUID) {
    *HashSize = 32;
    return kListKindX509Sha256;
  }
  if (Type == EFI_CERT_X509_SHA384_GUID) {
    *HashSize = 48;
    return kListKindX509Sha384;
  }
  if (Type == EFI_CERT_X509_SHA512_GUID) {
    *HashSize = 64;
    return kListKindX509Sha512;
  }
  return kListKindNone;
}

// TimeOfRevocation of a certificate-hash entry in seconds; 0 (revoked for all time) when it
// does not convert or the entry is too short to hold it.
UINT64 RevocationTime(const UINT8 *EntryData, UINTN EntryDataSize, UINTN HashSize) {
  if (EntryDataSize < HashSize + kTimeSize) return 0;
  EFI_TIME time;
  CopyMem(&time, EntryData + HashSize, sizeof time);
  UINT64 seconds = 0;
  if (EFI_ERROR(TimeToSeconds(&time, &seconds))) return 0;
  return seconds;
}

BOOLEAN IsLeapYear(UINT64 Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

// Leap years from year 1 to Year.
UINT64 LeapYearsThrough(UINT64 Year) {
  return Year / 4 - Year / 100 + Year / 400;
}

}  // namespace

BOOLEAN IsDigestInDatabase(const VerificationContext *Context, const CHAR16 *Name) {
  const DigestState &digest = Context->Digest;
  UINT8 *data;
  UINTN size;
  DatabaseRead read = ReadDatabase(Name, &data, &size);
  if (read != DatabaseData) return read == DatabaseForbids;
  BOOLEAN found = FALSE;
  ListView list;
  for (UINTN offset = 0; !found && ReadList(data, size, offset, &list); offset += list.SignatureListSize) {
    // Before any digest (size 0, type all zero) an empty entry would equal "the digest".
    if (digest.DigestSize == 0 || !(list.SignatureType == digest.DigestCertType) ||
        list.SignatureSize != digest.DigestSize + kSignatureOwnerSize)
      continue;
    for (UINTN k = 0; !found && k < list.EntryCount; ++k) {
      const UINT8 *entry = data + list.FirstEntry + k * list.SignatureSize;
      found = CompareBytes(entry + kSignatureOwnerSize, digest.ImageDigest, digest.DigestSize) == 0;
    }
  }
  PoolFree(data);
  return found;
}

BOOLEAN IsSignatureInDatabase(VerificationContext *Context, const UINT8 *P7Data, UINTN P7Size,
                              const CHAR16 *Name, UINT8 Operation, UINT8 *MatchedKind) {
  Context->SigningTime = 0;
  UINT8 *data;
  UINTN size;
  DatabaseRead read = ReadDatabase(Name, &data, &size);
  if (read != DatabaseData) return read == DatabaseForbids;
  SignatureServiceProtocol *service = Context->SignatureService;
  DigestState &imageDigest = Context->Digest;

  BOOLEAN answer = FALSE;
  BOOLEAN ended = FALSE;
  BOOLEAN timestampLooked = FALSE;
  BOOLEAN timestamped = FALSE;
  UINT8 kind = kListKindNone;
  ListView list;
  for (UINTN offset = 0; !ended && ReadList(data, size, offset, &list); offset += list.SignatureListSize) {
    UINTN hashSize;
    kind = KindOf(imageDigest, list.SignatureType, &hashSize);
    if (kind == kListKindNone) continue;
    const UINTN entryDataSize = list.SignatureSize - kSignatureOwnerSize;
    for (UINTN k = 0; !ended && k < list.EntryCount; ++k) {
      const UINTN entryOffset = list.FirstEntry + k * list.SignatureSize;
      const UINT8 *entryData = data + entryOffset + kSignatureOwnerSize;
      if (kind <= kListKindImageSha512) {
        if (entryDataSize == imageDigest.DigestSize &&
            CompareBytes(entryData, imageDigest.ImageDigest, imageDigest.DigestSize) == 0) {
          answer = TRUE;
          ended = TRUE;
        }
        continue;
      }
      if (service == NULL) continue;
      UINT8 *digest = imageDigest.ImageDigest;
      UINTN digestSize = imageDigest.DigestSize;
      EFI_STATUS status = service->VerifyPkcs7(service, P7Data, P7Size, entryData, entryDataSize, &digest,
                                               &digestSize, Operation, kPkcs7FlagsVerify);
      if (EFI_ERROR(status)) continue;
      answer = TRUE;
      if (Operation == kPkcs7VerifyDb) {
        Context->VerifiedDbEntryOffset = static_cast<UINT32>(entryOffset);
        Context->VerifiedDbEntrySize = list.SignatureSize;
        ended = TRUE;
      } else if (Operation == kPkcs7VerifyTimestamp) {
        Context->SigningTime = static_cast<INT32>(static_cast<UINT32>(digestSize));
        ended = TRUE;
      } else if (Operation == kPkcs7MatchDbx) {
        if (kind == kListKindX509) {
          ended = TRUE;
          continue;
        }
        const UINT64 revoked = RevocationTime(entryData, entryDataSize, hashSize);
        if (revoked == 0) {
          ended = TRUE;
          continue;
        }
        if (!timestampLooked) {
          timestampLooked = TRUE;
          timestamped =
              IsSignatureInDatabase(Context, P7Data, P7Size, u"dbt", kPkcs7VerifyTimestamp, MatchedKind);
        }
        if (!timestamped || static_cast<UINT64>(static_cast<INT64>(Context->SigningTime)) >= revoked) {
          ended = TRUE;
          continue;
        }
        answer = FALSE;  // signed before the certificate was revoked
      }
    }
  }
  PoolFree(data);
  // The list the walk ended in: the deciding one, or the last one walked when nothing decided.
  *MatchedKind = kind;
  return answer;
}

EFI_STATUS TimeToSeconds(const EFI_TIME *Time, UINT64 *Seconds) {
  static constexpr UINT16 kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (Seconds == NULL) return EFI_INVALID_PARAMETER;
  *Seconds = 0;
  if (Time == NULL || Time->Year < 1970 || Time->Month < 1 || Time->Month > 12 || Time->Day < 1 ||
      Time->Day > 31 || Time->Hour > 23 || Time->Minute > 59 || Time->Second > 60)
    return EFI_INVALID_PARAMETER;
  const UINT64 year = Time->Year;
  UINT64 days = (year - 1970) * 365 + LeapYearsThrough(year - 1) - LeapYearsThrough(1969);
  days += kDaysBeforeMonth[Time->Month - 1];
  if (Time->Month > 2 && IsLeapYear(year)) days += 1;
  days += Time->Day - 1;
  *Seconds = days * kSecondsPerDay + Time->Hour * 3600ULL + Time->Minute * 60ULL + Time->Second;
  return EFI_SUCCESS;
}
