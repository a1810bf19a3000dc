// The walk over a PE image's attribute certificate table (the security directory): one
// WIN_CERTIFICATE after another, each aligned to 8 bytes, yielding the PKCS#7 signatures.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

// dwLength, wRevision, wCertificateType.
inline constexpr UINT32 kWinCertificateHeaderSize = 8;
// The header and the CertType GUID of a WIN_CERTIFICATE_UEFI_GUID.
inline constexpr UINT32 kWinCertificateGuidHeaderSize = 24;

struct CertificateTableWalk {
  const UINT8 *Image;
  UINT32 Start;  // the directory's VirtualAddress, a file offset
  UINT64 End;    // Start + Size; the caller has checked it against the file size
  UINT32 Offset;
  UINT32 EntryLength;  // dwLength of the entry at Offset, once read
  BOOLEAN Stopped;
};

void BeginCertificateWalk(CertificateTableWalk *Walk, const UINT8 *Image, UINT32 Start, UINT32 Size);

// The PKCS#7 data of the next signature at or after the walk's offset: WIN_CERT_TYPE_PKCS_SIGNED_DATA
// entries, and EFI_GUID entries of the PKCS#7 certificate type; other entries are passed over.
// FALSE when the walk ends: at the end of the table, or early at an entry that does not fit
// (8 bytes or less left, a dwLength beyond what is left or too small for its type) or where
// the next offset would wrap. The walk stays on the signature until StepCertificateWalk.
BOOLEAN NextCertificateSignature(CertificateTableWalk *Walk, const UINT8 **Data, UINTN *Size);

// Past the current entry: its dwLength raised to a multiple of 8.
void StepCertificateWalk(CertificateTableWalk *Walk);

// Whether the walk ended exactly at the end of the table (a well-formed table).
inline BOOLEAN CertificateWalkReachedEnd(const CertificateTableWalk *Walk) {
  return Walk->Offset == Walk->End;
}
