#include "image_security/secure_boot_verifier.h"

#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/tables.h"
#include "firmware_support/uefi/protocols/signature_service.h"
#include "image_security/auth_handlers.h"
#include "image_security/authenticode_digest.h"
#include "image_security/certificate_table.h"
#include "image_security/digest_plan.h"
#include "image_security/execution_info.h"
#include "image_security/image_origin.h"
#include "image_security/pe_coff_layout.h"
#include "image_security/pe_image_info.h"
#include "image_security/policy_protocols.h"
#include "image_security/signature_database.h"

VerifierState gVerifier;

namespace {

constexpr UINT32 kSecureBootAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum ImagePolicy : UINT8 {
  PolicyAlwaysAllow = 0,
  PolicyDenyOnFailure = 4,
};

struct OriginPolicy {
  ImageOrigin Origin;
  ImagePolicy Policy;
};

constexpr OriginPolicy kOriginPolicies[] = {
    {OriginUnknown, PolicyDenyOnFailure},    {OriginTrustedFirmware, PolicyAlwaysAllow},
    {OriginOptionRom, PolicyDenyOnFailure},  {OriginRemovableMedia, PolicyDenyOnFailure},
    {OriginFixedMedia, PolicyDenyOnFailure},
};

// The action of an image the signature service cannot judge: it is not there.
constexpr UINT32 kActionNoSignatureService = 8;
// Audit-mode records of a signature's certificates.
constexpr UINT32 kActionCertificateFailed =
    EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
constexpr UINT32 kActionCertificatePassed =
    EFI_IMAGE_EXECUTION_INITIALIZED | EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;

// Anything shorter has no room for the DOS header the verifier reads.
constexpr UINTN kSmallestImage = kDosHeaderSize;
// The PE32 headers are required of PE32+ images too.
constexpr UINT64 kRequiredHeadersSize = kPe32HeadersSize;

// The digests the loop checks: SHA-256, SHA-384, SHA-512.
constexpr UINTN kFirstLoopDigest = 1;
constexpr UINTN kLastLoopDigest = 3;

// Where a step of the verification continues.
enum class Next { DigestLoop, Finish, Allow, Refuse };

// One image's verification: what the digest and database calls share, and the verdict and
// record the verifier builds from their answers.
struct Verification {
  VerificationContext Context;
  const EFI_DEVICE_PATH_PROTOCOL *File;
  CHAR16 *Name;
  UINT32 Action;
  EFI_STATUS Status;
  BOOLEAN DbxHit;
  EFI_SIGNATURE_LIST *SignatureList;  // of the refusal record
  UINTN SignatureListSize;
};

// A one-byte global variable; Attributes may be NULL.
EFI_STATUS ReadByteVariable(const CHAR16 *Name, UINT8 *Value, UINT32 *Attributes) {
  UINTN size = sizeof *Value;
  return gServices.RuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, Attributes, &size, Value);
}

ImagePolicy PolicyOf(const EFI_DEVICE_PATH_PROTOCOL *File) {
  const ImageOrigin origin = File == NULL ? OriginUnknown : ClassifyImage(File);
  for (const OriginPolicy &row : kOriginPolicies)
    if (row.Origin == origin) return row.Policy;
  return PolicyDenyOnFailure;
}

// Audit mode: the certificates the service names for this signature, each as its own record.
void RecordCertificates(const Verification *V, const UINT8 *P7Data, UINTN P7Size, UINT8 Operation,
                        UINT32 Action) {
  SignatureServiceProtocol *service = V->Context.SignatureService;
  UINT8 *list = NULL;
  UINTN listSize = 0;
  if (EFI_ERROR(service->VerifyPkcs7(service, P7Data, P7Size, NULL, 0, &list, &listSize, Operation,
                                     kPkcs7FlagsVerify)))
    return;
  if (list == NULL) return;
  RecordCertificateList(list, listSize, Action, V->Name, V->File);
  PoolFree(list);
}

// Every PKCS#7 signature of the table: a dbx hit refuses (and ends the walk outside audit
// mode), a db hit allows; a table that does not end where the directory says cancels a hit.
Next WalkCertificates(Verification *V, UINT32 TableOffset, UINT32 TableSize) {
  VerificationContext *context = &V->Context;
  V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  if (static_cast<UINT64>(TableOffset) + TableSize > context->Image.FileSize) return Next::Refuse;
  CertificateTableWalk walk;
  BeginCertificateWalk(&walk, context->Image.FileBuffer, TableOffset, TableSize);
  const UINT8 *p7 = NULL;
  UINTN p7Size = 0;
  for (; NextCertificateSignature(&walk, &p7, &p7Size); StepCertificateWalk(&walk)) {
    if (EFI_ERROR(HashBySignature(context, p7, p7Size))) continue;
    UINT8 kind = kListKindNone;
    if (IsSignatureInDatabase(context, p7, p7Size, u"dbx", kPkcs7MatchDbx, &kind)) {
      V->DbxHit = TRUE;
      V->Action = kind >= kListKindImageSha256 && kind <= kListKindImageSha512
                      ? EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND
                      : EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
      V->Status = EFI_ACCESS_DENIED;
      if (gVerifier.AuditModeState == 0) return Next::Finish;
    } else if (V->Status == EFI_ACCESS_DENIED &&
               IsSignatureInDatabase(context, p7, p7Size, u"db", kPkcs7VerifyDb, &kind)) {
      V->Status = EFI_SUCCESS;
    }
    if (gVerifier.AuditModeState == 1) {
      RecordCertificates(V, p7, p7Size, kPkcs7OtherCertificates, kActionCertificateFailed);
      RecordCertificates(V, p7, p7Size, kPkcs7SignerChain,
                         V->Status == EFI_SUCCESS ? kActionCertificatePassed : kActionCertificateFailed);
    }
    ReleaseSignature(context, p7, p7Size);
  }
  if (V->DbxHit) return gVerifier.AuditModeState == 1 ? Next::DigestLoop : Next::Finish;
  if (CertificateWalkReachedEnd(&walk)) {
    V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND;
  } else {
    V->Status = EFI_ACCESS_DENIED;
  }
  return Next::DigestLoop;
}

// Whether the economical loop computes the digest of Index: some list of dbx, or of db while
// the image is still refused, could hold it; or it is the loop's last digest, which the refusal
// record carries. Any other digest could match nothing, and is recorded nowhere outside audit
// mode. A skipped digest cannot hide a failing computation either: digests fail for the
// image's layout, whatever the algorithm, so the next one computed fails the same way, and a
// refused image always computes the last one (an allowed image is allowed when a digest fails).
// What remains different from the plain loop: a service whose HashRegions fails for one
// algorithm and not another, or a pool that runs out while a skipped digest copies the section
// table, would have made the plain loop leave at that digest (refused without a digest list, or
// allowed) where the economical loop goes on to the next one it needs.
BOOLEAN DigestNeeded(const DigestPlan *Plan, UINTN Index, EFI_STATUS Status) {
  if (Plan->DbxMayMatch[Index]) return TRUE;
  if (Status != EFI_ACCESS_DENIED) return FALSE;
  return Plan->DbMayMatch[Index] || Index == kLastLoopDigest;
}

void RecordDigest(Verification *V) {
  const DigestState &digest = V->Context.Digest;
  EFI_SIGNATURE_LIST *list = NULL;
  UINTN listSize = 0;
  V->Action |= EFI_IMAGE_EXECUTION_INITIALIZED;
  if (EFI_ERROR(
          MakeSignatureList(digest.ImageDigest, digest.DigestSize, &digest.DigestCertType, &list, &listSize)))
    return;
  AddImageExecutionInfo(V->Action, V->Name, V->File, list, listSize);
  PoolFree(list);
}

// The image's SHA-256, SHA-384 and SHA-512 digests against dbx, then db.
Next CheckDigests(Verification *V) {
  VerificationContext *context = &V->Context;
  // Audit mode records every digest: nothing to save.
  const BOOLEAN economical = !gVerifier.PlainDigestLoop && gVerifier.AuditModeState != 1;
  DigestPlan plan;
  if (economical) PlanImageDigests(&plan);
  // The digest index the plain loop would hold: a signature's digest counts only for the first
  // index, since the plain loop replaces it before the second.
  UINTN plainIndex = context->Digest.CurrentHashIndex;
  for (UINTN index = kFirstLoopDigest; index <= kLastLoopDigest; ++index) {
    // A signature's digest that failed is no digest: its zeroed bytes would match an all-zero
    // db entry (what hash-to-efi-sig-list writes for images it cannot hash) and allow the image.
    const BOOLEAN present = plainIndex == index && context->Digest.Computed;
    plainIndex = index;
    if (economical && !DigestNeeded(&plan, index, V->Status)) continue;
    if (!present && !ComputeImageDigest(context, index))
      return V->Status == EFI_SUCCESS ? Next::Allow : Next::Refuse;
    if (IsDigestInDatabase(context, u"dbx")) {
      V->Status = EFI_ACCESS_DENIED;
      V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
      if (gVerifier.AuditModeState == 0) return Next::Finish;
    } else if (V->Status == EFI_ACCESS_DENIED && IsDigestInDatabase(context, u"db")) {
      V->Status = EFI_SUCCESS;
      V->Action = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;
    }
    if (gVerifier.AuditModeState == 1) RecordDigest(V);
  }
  return Next::Finish;
}

// Steps from the signature service check to the end of the digest loop.
Next VerifyImage(Verification *V, void *FileBuffer, UINTN FileSize) {
  ImageUnderTest &image = V->Context.Image;
  if (V->Context.SignatureService == NULL) {
    V->Action = kActionNoSignatureService;
    return Next::Refuse;
  }
  image = ImageUnderTest{static_cast<const UINT8 *>(FileBuffer), FileSize, 0, NULL};
  ImageBuffer buffer{FileBuffer, FileSize};
  ImageContext context;
  InitImageContextForBuffer(&context, &buffer);
  if (EFI_ERROR(ReadImageInfo(&context))) return Next::Refuse;
  if (FileSize < kSmallestImage) return Next::Refuse;

  const UINT8 *base = image.FileBuffer;
  const UINT32 peOffset =
      ReadUnaligned16(base) == kDosMagic ? ReadUnaligned32(base + kDosNewHeaderOffset) : 0;
  if (static_cast<UINT64>(peOffset) + kRequiredHeadersSize > FileSize) return Next::Refuse;
  const UINT8 *pe = base + peOffset;
  if (ReadUnaligned32(pe) != kPeSignature) return Next::Refuse;
  image.PeHeaderOffset = peOffset;
  image.PeSignature = pe;

  const UINT16 machine = ReadUnaligned16(pe + kPeMachineOffset);
  const UINT16 magic = ReadUnaligned16(pe + kPeMagicOffset);
  // IA-64 images that say PE32 are PE32+.
  const BOOLEAN pe32 = magic == kPe32Magic && machine != kMachineIa64;
  const OptionalHeaderLayout &layout = pe32 ? kPe32Layout : kPe32PlusLayout;
  const UINT32 directories = ReadUnaligned32(pe + layout.NumberOfRvaAndSizes);
  const UINT32 tableOffset = ReadUnaligned32(pe + layout.SecurityDirectory);
  const UINT32 tableSize = ReadUnaligned32(pe + layout.SecurityDirectory + kDataDirectorySizeOffset);
  if (directories <= kSecurityDirectoryIndex || tableSize == 0) return Next::DigestLoop;
  return WalkCertificates(V, tableOffset, tableSize);
}

// The refusal record carries the last digest computed, when there is one.
Next Finish(Verification *V) {
  if (V->Status == EFI_SUCCESS) return Next::Allow;
  const DigestState &digest = V->Context.Digest;
  if (digest.DigestSize != 0 &&
      EFI_ERROR(MakeSignatureList(digest.ImageDigest, digest.DigestSize, &digest.DigestCertType,
                                  &V->SignatureList, &V->SignatureListSize))) {
    V->SignatureList = NULL;
    V->SignatureListSize = 0;
  }
  return Next::Refuse;
}

// The db entry that verified the image, for the platform's measurement code.
void PublishVerifiedDbEntry(const VerificationContext *Context) {
  const UINT32 values[2] = {Context->VerifiedDbEntryOffset, Context->VerifiedDbEntrySize};
  if (values[0] == 0 || values[1] == 0) return;
  void *table = NULL;
  if (EFI_ERROR(FindConfigurationTable(&VERIFIED_DB_ENTRY_TABLE_GUID, &table)) || table == NULL) {
    table = PoolAlloc(sizeof values);
    if (table == NULL) return;
    if (EFI_ERROR(gServices.BootServices->InstallConfigurationTable(&VERIFIED_DB_ENTRY_TABLE_GUID, table))) {
      PoolFree(table);
      return;
    }
  }
  CopyMem(table, values, sizeof values);
}

}  // namespace

void ResetVerifierState() {
  gVerifier = VerifierState{};
}

void EFIAPI OnVariablesReady(EFI_EVENT, void *) {
  UINT8 secureBoot = 0;
  UINT32 attributes = 0;
  EFI_STATUS status = ReadByteVariable(u"SecureBoot", &secureBoot, &attributes);
  gVerifier.SecureBootState = EFI_ERROR(status) || attributes != kSecureBootAttributes ? 1 : secureBoot;
  void *service = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&SIGNATURE_SERVICE_PROTOCOL_GUID, NULL, &service)))
    service = NULL;
  gVerifier.SignatureService = static_cast<SignatureServiceProtocol *>(service);
  AddAuthHandler(SecureBootVerifier, AUTH_OP_NEEDS_IMAGE | AUTH_OP_VERIFY);
}

EFI_STATUS SecureBootVerifier(UINT32, const EFI_DEVICE_PATH_PROTOCOL *File, void *FileBuffer, UINTN FileSize,
                              BOOLEAN) {
  Verification verification{{},    File, NULL, EFI_IMAGE_EXECUTION_AUTH_UNTESTED, EFI_ACCESS_DENIED,
                            FALSE, NULL, 0};
  BeginVerification(&verification.Context, gVerifier.SignatureService);
  if (PolicyOf(File) == PolicyAlwaysAllow) return EFI_SUCCESS;

  UINT8 auditMode = 0;
  if (EFI_ERROR(ReadByteVariable(u"AuditMode", &auditMode, NULL))) auditMode = 0;
  // UEFI defines only 0 and 1. Any other value counts as 0: taken literally, 2 would turn the
  // verifier on with Secure Boot off and let a db entry override a dbx hit.
  gVerifier.AuditModeState = auditMode == 1 ? 1 : 0;
  if (gVerifier.SecureBootState == 0 && gVerifier.AuditModeState == 0) return EFI_SUCCESS;

  if (File != NULL) verification.Name = DevicePathToText(File, FALSE, TRUE);
  Next next = VerifyImage(&verification, FileBuffer, FileSize);
  if (next == Next::DigestLoop) next = CheckDigests(&verification);
  if (next == Next::Finish) next = Finish(&verification);
  if (next == Next::Refuse) {
    AddImageExecutionInfo(verification.Action, verification.Name, File, verification.SignatureList,
                          verification.SignatureListSize);
    verification.Status = EFI_ACCESS_DENIED;
  } else {
    PublishVerifiedDbEntry(&verification.Context);
  }
  PoolFree(verification.SignatureList);
  PoolFree(verification.Name);
  return gVerifier.AuditModeState == 1 ? EFI_SUCCESS : verification.Status;
}
