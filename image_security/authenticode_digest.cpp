#include "image_security/authenticode_digest.h"

#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/uefi/protocols/signature_service.h"
#include "image_security/pe_coff_layout.h"
#include "image_security/signature_list.h"

constinit const DigestAlgorithm kDigestAlgorithms[kDigestAlgorithmCount] = {
    {20, &EFI_CERT_SHA1_GUID, &SIGNATURE_SERVICE_HASH_SHA1_GUID},
    {32, &EFI_CERT_SHA256_GUID, &SIGNATURE_SERVICE_HASH_SHA256_GUID},
    {48, &EFI_CERT_SHA384_GUID, &SIGNATURE_SERVICE_HASH_SHA384_GUID},
    {64, &EFI_CERT_SHA512_GUID, &SIGNATURE_SERVICE_HASH_SHA512_GUID},
};

namespace {

// Reaching this many ranges fails the digest.
constexpr UINTN kRangeLimit = 28;

struct SectionHeader {
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
};

// Ranges to hash, each checked against the file before it is added. Offsets and sizes come
// from 32-bit fields and are summed in 64 bits, so a sum cannot wrap.
struct RangeTable {
  const UINT8 *Addresses[kRangeLimit];
  UINTN Lengths[kRangeLimit];
  UINTN Count;
};

BOOLEAN AddRange(const ImageUnderTest &Image, RangeTable *Table, UINT64 Start, UINT64 End) {
  if (End <= Start || End > Image.FileSize) return FALSE;
  if (Table->Count + 1 >= kRangeLimit) return FALSE;
  Table->Addresses[Table->Count] = Image.FileBuffer + Start;
  Table->Lengths[Table->Count] = static_cast<UINTN>(End - Start);
  Table->Count++;
  return TRUE;
}

// A field of Size bytes at Offset of the file; FALSE when it does not lie inside it.
BOOLEAN ReadField(const ImageUnderTest &Image, UINT64 Offset, UINTN Size, UINT32 *Value) {
  if (Offset > Image.FileSize || Image.FileSize - Offset < Size) return FALSE;
  const UINT8 *at = Image.FileBuffer + Offset;
  *Value = Size == 2 ? ReadUnaligned16(at) : ReadUnaligned32(at);
  return TRUE;
}

// The section headers with raw data, ordered by PointerToRawData; equal keys keep table order.
// Sections without raw data add no range, so leaving them out changes no range's place. Room is
// what the range table has left: one section more can never be hashed, so the copy stops there
// (and the insertion sort stays small however many sections the table claims).
BOOLEAN CopySortedSections(const ImageUnderTest &Image, UINT64 Table, UINTN Count, SectionHeader *Sorted,
                           UINTN Room, UINTN *Copied) {
  UINTN copied = 0;
  for (UINTN k = 0; k < Count; ++k) {
    SectionHeader header;
    UINT64 at = Table + k * kSectionHeaderSize;
    if (at + kSectionHeaderSize > Image.FileSize) return FALSE;
    header.SizeOfRawData = ReadUnaligned32(Image.FileBuffer + at + kSectionSizeOfRawDataOffset);
    header.PointerToRawData = ReadUnaligned32(Image.FileBuffer + at + kSectionPointerToRawDataOffset);
    if (header.SizeOfRawData == 0) continue;
    if (copied == Room) return FALSE;
    UINTN slot = copied++;
    while (slot > 0 && header.PointerToRawData < Sorted[slot - 1].PointerToRawData) {
      Sorted[slot] = Sorted[slot - 1];
      slot--;
    }
    Sorted[slot] = header;
  }
  *Copied = copied;
  return TRUE;
}

// Everything after the header ranges: section data in file order, then the trailing data
// that is not the certificate table. Bytes hashed start at SizeOfHeaders.
BOOLEAN AddSectionRanges(const ImageUnderTest &Image, RangeTable *Ranges, UINT64 Pe, UINT64 HeadersEnd,
                         UINT32 CertificateSize) {
  UINT32 sectionCount, optionalSize;
  if (!ReadField(Image, Pe + kPeNumberOfSectionsOffset, 2, &sectionCount) ||
      !ReadField(Image, Pe + kPeSizeOfOptionalHeaderOffset, 2, &optionalSize))
    return FALSE;
  if (sectionCount * kSectionHeaderSize > Image.FileSize) return FALSE;
  const UINT64 table = Pe + kPeOptionalHeaderOffset + optionalSize;

  const UINTN room = kRangeLimit - 1 - Ranges->Count;
  SectionHeader *sorted = NULL;
  UINTN copied = 0;
  if (sectionCount != 0) {
    sorted = static_cast<SectionHeader *>(PoolAlloc(room * sizeof(SectionHeader)));
    if (sorted == NULL) return FALSE;
  }
  BOOLEAN ok = CopySortedSections(Image, table, sectionCount, sorted, room, &copied);
  UINT64 hashed = HeadersEnd;
  for (UINTN k = 0; ok && k < copied; ++k) {
    const UINT64 start = sorted[k].PointerToRawData;
    ok = AddRange(Image, Ranges, start, start + sorted[k].SizeOfRawData);
    hashed += sorted[k].SizeOfRawData;
    if (hashed > Image.FileSize) ok = FALSE;
  }
  PoolFree(sorted);
  if (!ok) return FALSE;

  const UINT64 size = Image.FileSize;
  if (size <= hashed) return TRUE;
  if (size < hashed + CertificateSize) return FALSE;
  if (size == hashed + CertificateSize) return TRUE;
  return AddRange(Image, Ranges, hashed, size - CertificateSize);
}

}  // namespace

BOOLEAN ComputeImageDigest(VerificationContext *Context, UINTN Index) {
  DigestState &digest = Context->Digest;
  const ImageUnderTest &image = Context->Image;
  ZeroBytes(digest.ImageDigest, sizeof digest.ImageDigest);
  digest.Computed = FALSE;
  if (Index >= kDigestAlgorithmCount) return FALSE;
  const DigestAlgorithm &algorithm = kDigestAlgorithms[Index];
  digest.DigestSize = algorithm.DigestSize;
  digest.DigestCertType = *algorithm.CertType;
  digest.CurrentHashIndex = Index;

  SignatureServiceProtocol *service = Context->SignatureService;
  if (service == NULL || image.FileBuffer == NULL) return FALSE;
  const UINT64 pe = image.PeHeaderOffset;

  UINT32 machine, magic;
  if (!ReadField(image, pe + kPeMachineOffset, 2, &machine) ||
      !ReadField(image, pe + kPeMagicOffset, 2, &magic))
    return FALSE;
  const OptionalHeaderLayout *layout;
  if (machine == kMachineIa64 && magic == kPe32Magic) {
    layout = &kPe32PlusLayout;
  } else if (magic == kPe32Magic) {
    layout = &kPe32Layout;
  } else if (magic == kPe32PlusMagic) {
    layout = &kPe32PlusLayout;
  } else {
    return FALSE;
  }

  UINT32 directoryCount, headersEnd;
  if (!ReadField(image, pe + layout->NumberOfRvaAndSizes, 4, &directoryCount) ||
      !ReadField(image, pe + kPeSizeOfHeadersOffset, 4, &headersEnd))
    return FALSE;
  const BOOLEAN hasSecurityDirectory = directoryCount > kSecurityDirectoryIndex;
  const UINT64 securityEntry = pe + layout->SecurityDirectory;
  UINT32 certificateSize = 0;
  if (hasSecurityDirectory &&
      !ReadField(image, securityEntry + kDataDirectorySizeOffset, 4, &certificateSize))
    return FALSE;

  RangeTable ranges;
  ranges.Count = 0;
  const UINT64 afterCheckSum = pe + kPeCheckSumOffset + kPeCheckSumSize;
  if (!AddRange(image, &ranges, 0, pe + kPeCheckSumOffset)) return FALSE;
  if (hasSecurityDirectory) {
    if (!AddRange(image, &ranges, afterCheckSum, securityEntry) ||
        !AddRange(image, &ranges, securityEntry + kDataDirectoryEntrySize, headersEnd))
      return FALSE;
  } else if (!AddRange(image, &ranges, afterCheckSum, headersEnd)) {
    return FALSE;
  }
  if (!AddSectionRanges(image, &ranges, pe, headersEnd, certificateSize)) return FALSE;

  EFI_STATUS status = service->HashRegions(service, algorithm.HashAlgorithm, ranges.Count, ranges.Addresses,
                                           ranges.Lengths, digest.ImageDigest);
  if (EFI_ERROR(status)) {
    ZeroBytes(digest.ImageDigest, sizeof digest.ImageDigest);
    return FALSE;
  }
  digest.Computed = TRUE;
  return TRUE;
}

EFI_STATUS HashBySignature(VerificationContext *Context, const UINT8 *P7Data, UINTN P7Size) {
  SignatureServiceProtocol *service = Context->SignatureService;
  if (service == NULL) return EFI_NOT_READY;
  UINT8 algorithm = 0xFF;
  UINT8 *data = &algorithm;
  UINTN dataSize = 0;
  EFI_STATUS status = service->VerifyPkcs7(service, P7Data, P7Size, NULL, 0, &data, &dataSize,
                                           kPkcs7DigestAlgorithm, kPkcs7FlagsQuery);
  if (EFI_ERROR(status)) return status;
  if (algorithm >= kDigestAlgorithmCount) return EFI_UNSUPPORTED;
  // Every current shim carries two signatures of one algorithm: one pass over the image serves both.
  if (Context->Digest.Computed && Context->Digest.CurrentHashIndex == algorithm) return status;
  if (!ComputeImageDigest(Context, algorithm)) return EFI_SECURITY_VIOLATION;
  return status;
}

void ReleaseSignature(const VerificationContext *Context, const UINT8 *P7Data, UINTN P7Size) {
  SignatureServiceProtocol *service = Context->SignatureService;
  if (service == NULL) return;
  service->VerifyPkcs7(service, P7Data, P7Size, NULL, 0, NULL, NULL, kPkcs7Release, 0);
}
