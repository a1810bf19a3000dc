/*
 * Walks the attribute certificate table and hands out the PKCS#7 data in it, one signature at a
 * time. BeginCertificateWalk sets the bounds; the caller then alternates NextCertificateSignature
 * and StepCertificateWalk, because a second Next without a Step returns the same signature again.
 * Once Stopped is set, the walk yields nothing more until it is begun anew.
 */
#include "image_security/certificate_table.h"

#include "firmware_support/memory.h"
#include "image_security/signature_list.h"

namespace {

bool InsideWalk(const CertificateTableWalk *Walk) {
  return !Walk->Stopped && Walk->Offset >= Walk->Start && Walk->Offset < Walk->End;
}

}  // namespace

void BeginCertificateWalk(CertificateTableWalk *Walk, const UINT8 *Image, UINT32 Start, UINT32 Size) {
  Walk->Image = Image;
  Walk->Start = Start;
  Walk->End = static_cast<UINT64>(Start) + Size;
  Walk->Offset = Start;
  Walk->EntryLength = 0;
  Walk->Stopped = FALSE;
}

void StepCertificateWalk(CertificateTableWalk *Walk) {
  // Computed in 64 bits so that a wrap can be seen. A dwLength of 1189 moves the offset by 1192.
  const UINT64 next =
      static_cast<UINT64>(Walk->Offset) + ((static_cast<UINT64>(Walk->EntryLength) + 7) & ~7ULL);
  if (next > 0xFFFFFFFFULL) {
    Walk->Stopped = TRUE;
    return;
  }
  Walk->Offset = static_cast<UINT32>(next);
}

BOOLEAN NextCertificateSignature(CertificateTableWalk *Walk, const UINT8 **Data, UINTN *Size) {
  for (; InsideWalk(Walk); StepCertificateWalk(Walk)) {
    const UINT64 left = Walk->End - Walk->Offset;
    const UINT8 *entry = Walk->Image + Walk->Offset;
    if (left <= kWinCertificateHeaderSize) break;
    const UINT32 length = ReadUnaligned32(entry);
    if (left < length) break;
    // Stored before the type is looked at, because the loop's step needs it for passed-over
    // entries too.
    Walk->EntryLength = length;
    const UINT16 type = ReadUnaligned16(entry + 6);
    UINT32 header = 0;
    if (type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
      if (length <= kWinCertificateHeaderSize) break;
      header = kWinCertificateHeaderSize;
    } else if (type == WIN_CERT_TYPE_EFI_GUID) {
      if (length <= kWinCertificateGuidHeaderSize) break;
      EFI_GUID certType;
      CopyMem(&certType, entry + kWinCertificateHeaderSize, sizeof certType);
      if (!(certType == EFI_CERT_TYPE_PKCS7_GUID)) continue;
      header = kWinCertificateGuidHeaderSize;
    } else {
      // With a dwLength of 0 the step would not move and the loop would never end.
      if (length < kWinCertificateHeaderSize) break;
      continue;
    }
    *Data = entry + header;
    *Size = length - header;
    return TRUE;
  }
  Walk->Stopped = TRUE;
  return FALSE;
}
