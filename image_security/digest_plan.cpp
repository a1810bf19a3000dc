#include "image_security/digest_plan.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "image_security/signature_list.h"

namespace {

void MarkAll(BOOLEAN *MayMatch) {
  for (UINTN i = 0; i < kDigestAlgorithmCount; ++i) MayMatch[i] = TRUE;
}

// The lists of a well-formed chain, each looked at as the digest lookup looks at it: by
// SignatureType and SignatureSize. A chain that does not end exactly at the end of the data, or
// a list too short for its header, may be walked differently by a lookup: all may match.
void MarkLists(const UINT8 *Data, UINTN Size, BOOLEAN *MayMatch) {
  UINTN offset = 0;
  while (offset < Size) {
    const UINTN left = Size - offset;
    if (left < sizeof(EFI_SIGNATURE_LIST)) return MarkAll(MayMatch);
    EFI_SIGNATURE_LIST list;
    CopyMem(&list, Data + offset, sizeof list);
    if (list.SignatureListSize < sizeof(EFI_SIGNATURE_LIST) || list.SignatureListSize > left)
      return MarkAll(MayMatch);
    for (UINTN index = 1; index < kDigestAlgorithmCount; ++index) {
      const DigestAlgorithm &algorithm = kDigestAlgorithms[index];
      if (list.SignatureType == *algorithm.CertType &&
          list.SignatureSize == algorithm.DigestSize + kSignatureOwnerSize)
        MayMatch[index] = TRUE;
    }
    offset += list.SignatureListSize;
  }
}

void PlanDatabase(const CHAR16 *Name, BOOLEAN *MayMatch) {
  for (UINTN i = 0; i < kDigestAlgorithmCount; ++i) MayMatch[i] = FALSE;
  EFI_RUNTIME_SERVICES *rt = gServices.RuntimeServices;
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(Name, &EFI_IMAGE_SECURITY_DATABASE_GUID, NULL, &size, NULL);
  if (status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) return MarkAll(MayMatch);
  UINT8 *data = static_cast<UINT8 *>(PoolAlloc(size));
  if (data == NULL) return MarkAll(MayMatch);
  UINTN read = size;
  status = rt->GetVariable(Name, &EFI_IMAGE_SECURITY_DATABASE_GUID, NULL, &read, data);
  if (EFI_ERROR(status) || read != size) {
    MarkAll(MayMatch);
  } else {
    MarkLists(data, size, MayMatch);
  }
  PoolFree(data);
}

}  // namespace

void PlanImageDigests(DigestPlan *Plan) {
  PlanDatabase(u"dbx", Plan->DbxMayMatch);
  PlanDatabase(u"db", Plan->DbMayMatch);
}
