/*
 * Checks the headers of a PE32, PE32+ or TE image through a caller-supplied read function and
 * derives its load facts. ReadImageInfo first runs CheckHeaders, which finds the header, hands it
 * to the TE or PE check and then tests the section table. Only after that does it derive the load
 * address and look for a debug entry. ImageContext carries the read function and receives results
 * along the way, so after a failure it may be partly filled. Headers passes the raw bytes and the
 * section table position between the steps. A ready-made read function serves images that are
 * already in memory.
 */
#include "image_security/pe_image_info.h"

#include "firmware_support/memory.h"
#include "firmware_support/status_flow.h"
#include "image_security/pe_coff_layout.h"

namespace {

// Read at once: the larger of the two forms' headers, or a TE header and what follows it.
constexpr UINTN kHeaderReadSize = kPe32PlusHeadersSize;
// All fixed header fields are taken from this one buffer, so it must cover each form. The read has
// to succeed in full, so even a TE file needs 264 bytes from its header on.
static_assert(kHeaderReadSize >= kPe32HeadersSize && kHeaderReadSize >= kTeHeaderSize);

constexpr UINT16 kSupportedMachines[] = {kMachineIa32, kMachineX64, kMachineEbc, kMachineAArch64};

constexpr OptionalHeaderLayout kLayouts[] = {kPe32Layout, kPe32PlusLayout};

// One read through the context; a short read is EFI_UNSUPPORTED. Either failure sets
// ImageError 1.
EFI_STATUS Read(ImageContext *Context, UINT64 Offset, UINTN Size, void *Buffer) {
  // The read function writes its count back, so it gets a copy to compare with the request: 264
  // asked and 100 returned is a failure even with a success status.
  UINTN size = Size;
  EFI_STATUS status = Context->ImageRead(Context->Handle, Offset, &size, Buffer);
  if (!EFI_ERROR(status) && size != Size) status = EFI_UNSUPPORTED;
  if (EFI_ERROR(status)) Context->ImageError = ImageErrorRead;
  return status;
}

// The last byte of a range must be readable, so that the range lies inside the file.
EFI_STATUS ReadLastByte(ImageContext *Context, UINT64 End) {
  // End must not be zero, or End - 1 wraps. The callers see to that: they pass a header size
  // already checked to be positive, or the end of a range whose size is not zero.
  UINT8 byte;
  return Read(Context, End - 1, 1, &byte);
}

// Records the reason and yields the status in one step, so a failed rule can be a single return
// statement.
EFI_STATUS Refuse(ImageContext *Context, UINT32 Error) {
  Context->ImageError = Error;
  return EFI_UNSUPPORTED;
}

struct SectionHeader {
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
};

// What the header check learned, for the rest of ReadImageInfo.
struct Headers {
  UINT8 Bytes[kHeaderReadSize];
  const OptionalHeaderLayout *Layout;  // NULL for TE
  // A file offset, not an offset into Bytes; the table may extend past the header read.
  UINT64 SectionTable;
  UINT32 NumberOfSections;
  // The PE check stores 40 here, which makes the correction zero.
  UINT32 StrippedSize;  // TE only: the offset correction is StrippedSize - 40
};

// Reads section header Index, with the TE correction applied to its addresses when Adjust.
EFI_STATUS ReadSection(ImageContext *Context, const Headers &H, UINT32 Index, BOOLEAN Adjust,
                       SectionHeader *Out) {
  UINT8 raw[kSectionHeaderSize];
  FW_RETURN_IF_ERROR(
      Read(Context, H.SectionTable + static_cast<UINT64>(Index) * kSectionHeaderSize, sizeof raw, raw));
  Out->VirtualSize = ReadUnaligned32(raw + kSectionVirtualSizeOffset);
  Out->VirtualAddress = ReadUnaligned32(raw + kSectionVirtualAddressOffset);
  Out->SizeOfRawData = ReadUnaligned32(raw + kSectionSizeOfRawDataOffset);
  Out->PointerToRawData = ReadUnaligned32(raw + kSectionPointerToRawDataOffset);
  // With StrippedSize 0x200 the correction is 0x1D8, so a raw data pointer of 0x400 becomes 0x228,
  // its real place in the TE file.
  if (Adjust) {
    Out->VirtualAddress -= H.StrippedSize - kTeHeaderSize;
    Out->PointerToRawData -= H.StrippedSize - kTeHeaderSize;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckTeHeader(ImageContext *Context, Headers *H) {
  const UINT8 *te = H->Bytes;
  Context->IsTeImage = TRUE;
  Context->Machine = ReadUnaligned16(te + kTeMachineOffset);
  Context->ImageType = te[kTeSubsystemOffset];
  // A TE header has no image size field. ReadImageInfo computes it from the last section, and it
  // stays 0 when there are no sections.
  Context->ImageSize = 0;
  Context->SectionAlignment = 0;
  UINT32 stripped = ReadUnaligned16(te + kTeStrippedSizeOffset);
  UINT32 baseOfCode = ReadUnaligned32(te + kTeBaseOfCodeOffset);
  // Keeps both later subtractions positive. StrippedSize 0x200 and BaseOfCode 0x400 give a header
  // size of 0x200 + 40 = 0x228.
  if (stripped <= kTeHeaderSize || baseOfCode <= stripped) return Refuse(Context, ImageErrorInconsistent);
  Context->SizeOfHeaders = static_cast<UINT64>(baseOfCode) - stripped + kTeHeaderSize;
  FW_RETURN_IF_ERROR(ReadLastByte(Context, Context->SizeOfHeaders));
  for (UINTN dir = 0; dir < kTeDirectoryCount; ++dir) {
    const UINT8 *directory = te + kTeDataDirectoryOffset + dir * kDataDirectoryEntrySize;
    // A directory with a size but no address contradicts itself; one that is entirely zero is
    // simply absent.
    if (ReadUnaligned32(directory + kDataDirectorySizeOffset) != 0 && ReadUnaligned32(directory) == 0)
      return Refuse(Context, ImageErrorInconsistent);
  }
  H->Layout = NULL;
  H->StrippedSize = stripped;
  H->NumberOfSections = te[kTeNumberOfSectionsOffset];
  H->SectionTable = static_cast<UINT64>(Context->PeCoffHeaderOffset) + kTeHeaderSize;
  return EFI_SUCCESS;
}

EFI_STATUS CheckPeHeader(ImageContext *Context, Headers *H) {
  const UINT8 *pe = H->Bytes;
  Context->IsTeImage = FALSE;
  Context->Machine = ReadUnaligned16(pe + kPeMachineOffset);
  const OptionalHeaderLayout *layout = NULL;
  for (const OptionalHeaderLayout &l : kLayouts)
    if (ReadUnaligned16(pe + kPeMagicOffset) == l.Magic) layout = &l;
  if (layout == NULL) return Refuse(Context, ImageErrorInvalidMagic);

  UINT32 directories = ReadUnaligned32(pe + layout->NumberOfRvaAndSizes);
  // The optional header must end exactly after its directories: PE32 with 16 of them needs 96 +
  // 128 = 224. The test against FixedSize comes first so that the subtraction cannot wrap.
  UINT32 optionalSize = ReadUnaligned16(pe + kPeSizeOfOptionalHeaderOffset);
  if (directories > kMaxDataDirectories || optionalSize < layout->FixedSize ||
      optionalSize - layout->FixedSize != directories * kDataDirectoryEntrySize)
    return Refuse(Context, ImageErrorInconsistent);

  UINT32 sections = ReadUnaligned16(pe + kPeNumberOfSectionsOffset);
  UINT64 sectionTable =
      static_cast<UINT64>(Context->PeCoffHeaderOffset) + kPeOptionalHeaderOffset + optionalSize;
  UINT64 sizeOfImage = ReadUnaligned32(pe + kPeSizeOfImageOffset);
  UINT64 sizeOfHeaders = ReadUnaligned32(pe + kPeSizeOfHeadersOffset);
  // Dividing the space after the table start avoids multiplying an unchecked count, and each
  // comparison precedes the subtraction it protects. With the table at 392 and SizeOfHeaders 1024,
  // 632 / 40 allows 15 sections.
  if (sizeOfImage <= sectionTable || (sizeOfImage - sectionTable) / kSectionHeaderSize <= sections ||
      sizeOfHeaders <= sectionTable || sizeOfHeaders >= sizeOfImage ||
      (sizeOfHeaders - sectionTable) / kSectionHeaderSize < sections)
    return Refuse(Context, ImageErrorInconsistent);
  FW_RETURN_IF_ERROR(ReadLastByte(Context, sizeOfHeaders));

  if (directories > kSecurityDirectoryIndex) {
    const UINT8 *security = pe + layout->SecurityDirectory;
    // A file offset here, so the end can be tested directly against the file. Both values are
    // widened to 64 bits so that their sum cannot wrap before the 4 GiB test.
    UINT64 address = ReadUnaligned32(security);
    UINT64 size = ReadUnaligned32(security + kDataDirectorySizeOffset);
    if (size != 0) {
      if (address + size > 0xFFFFFFFFULL) return Refuse(Context, ImageErrorInconsistent);
      FW_RETURN_IF_ERROR(ReadLastByte(Context, address + size));
    }
  }
  Context->ImageType = ReadUnaligned16(pe + kPeSubsystemOffset);
  Context->ImageSize = sizeOfImage;
  Context->SectionAlignment = ReadUnaligned32(pe + kPeSectionAlignmentOffset);
  Context->SizeOfHeaders = sizeOfHeaders;
  H->Layout = layout;
  H->NumberOfSections = sections;
  H->SectionTable = sectionTable;
  H->StrippedSize = kTeHeaderSize;
  return EFI_SUCCESS;
}

EFI_STATUS CheckHeaders(ImageContext *Context, Headers *H) {
  Context->ImageError = ImageErrorNone;
  UINT8 dos[kDosHeaderSize];
  FW_RETURN_IF_ERROR(Read(Context, 0, sizeof dos, dos));
  // Without a DOS stub the PE or TE header is expected at offset 0.
  Context->PeCoffHeaderOffset =
      ReadUnaligned16(dos) == kDosMagic ? ReadUnaligned32(dos + kDosNewHeaderOffset) : 0;
  FW_RETURN_IF_ERROR(Read(Context, Context->PeCoffHeaderOffset, kHeaderReadSize, H->Bytes));

  if (ReadUnaligned16(H->Bytes) == kTeSignature) {
    FW_RETURN_IF_ERROR(CheckTeHeader(Context, H));
  } else if (ReadUnaligned32(H->Bytes) == kPeSignature) {
    FW_RETURN_IF_ERROR(CheckPeHeader(Context, H));
  } else {
    return Refuse(Context, ImageErrorInvalidMagic);
  }

  BOOLEAN known = FALSE;
  for (UINT16 machine : kSupportedMachines)
    if (Context->Machine == machine) known = TRUE;
  // Returns without Refuse, so ImageError stays ImageErrorNone; that tells an unknown machine
  // apart from a broken header.
  if (!known) return EFI_UNSUPPORTED;

  for (UINT32 i = 0; i < H->NumberOfSections; ++i) {
    SectionHeader section;
    FW_RETURN_IF_ERROR(ReadSection(Context, *H, i, Context->IsTeImage, &section));
    // A section without raw data, such as uninitialized data, has no file range to check.
    if (section.SizeOfRawData == 0) continue;
    UINT64 end = static_cast<UINT64>(section.PointerToRawData) + section.SizeOfRawData;
    // Raw data may not overlap the headers, either in the file or in the loaded image. For TE both
    // values are already corrected, to match the corrected SizeOfHeaders.
    if (section.VirtualAddress < Context->SizeOfHeaders ||
        section.PointerToRawData < Context->SizeOfHeaders || end > 0xFFFFFFFFULL)
      return Refuse(Context, ImageErrorInconsistent);
    FW_RETURN_IF_ERROR(ReadLastByte(Context, end));
  }
  return EFI_SUCCESS;
}

// Finds the CodeView entry of the debug directory at Rva (Size bytes). For PE, a CodeView
// entry whose data is in the file but not mapped makes the image that much larger.
EFI_STATUS WalkDebugDirectory(ImageContext *Context, const Headers &H, UINT32 Rva, UINT32 Size) {
  const BOOLEAN te = Context->IsTeImage;
  for (UINT32 i = 0; i < H.NumberOfSections; ++i) {
    SectionHeader section;
    // Read without the correction because Rva is also an original, uncorrected address; only the
    // file offset below is adjusted.
    FW_RETURN_IF_ERROR(ReadSection(Context, H, i, FALSE, &section));
    if (Rva < section.VirtualAddress || Rva - section.VirtualAddress >= section.VirtualSize) continue;
    // Rva 0x2010 in a section at 0x2000 with raw data at 0x600 gives 0x610; a TE image with 0x200
    // stripped then reads at 0x438.
    UINT64 fileOffset = static_cast<UINT64>(Rva) - section.VirtualAddress + section.PointerToRawData;
    if (te) fileOffset -= H.StrippedSize - kTeHeaderSize;
    for (UINT32 index = 0; index < Size; index += kDebugEntrySize) {
      UINT8 entry[kDebugEntrySize];
      FW_RETURN_IF_ERROR(Read(Context, fileOffset + index, sizeof entry, entry));
      if (ReadUnaligned32(entry + kDebugTypeOffset) != kDebugTypeCodeView) continue;
      Context->DebugDirectoryEntryRva = Rva + index;
      if (!te && ReadUnaligned32(entry + kDebugAddressOfRawDataOffset) == 0 &&
          ReadUnaligned32(entry + kDebugPointerToRawDataOffset) != 0)
        Context->ImageSize += ReadUnaligned32(entry + kDebugSizeOfDataOffset);
      return EFI_SUCCESS;
    }
    // The first section that contains Rva decides. Finding no CodeView entry is no error and
    // leaves DebugDirectoryEntryRva at 0.
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadFromImageBuffer(void *Handle, UINTN FileOffset, UINTN *ReadSize, void *Buffer) {
  if (Handle == NULL || ReadSize == NULL || Buffer == NULL) return EFI_INVALID_PARAMETER;
  const auto *image = static_cast<const ImageBuffer *>(Handle);
  UINT64 end = static_cast<UINT64>(FileOffset) + *ReadSize;
  // The first test catches a sum that wrapped around 64 bits. The last refuses even a zero-length
  // read at the end, so an image of size 0 fails before its Base is used.
  if (end < FileOffset || end > 0xFFFFFFFFULL || end > image->Size || FileOffset >= image->Size)
    return EFI_INVALID_PARAMETER;
  CopyMem(Buffer, static_cast<const UINT8 *>(image->Base) + FileOffset, *ReadSize);
  return EFI_SUCCESS;
}

void InitImageContextForBuffer(ImageContext *Context, ImageBuffer *Image) {
  ZeroBytes(Context, sizeof *Context);
  Context->ImageRead = ReadFromImageBuffer;
  // Only the pointer is kept, so Image must outlive every read through Context.
  Context->Handle = Image;
}

EFI_STATUS ReadImageInfo(ImageContext *Context) {
  if (Context == NULL || Context->ImageRead == NULL) return EFI_INVALID_PARAMETER;
  Headers h;
  FW_RETURN_IF_ERROR(CheckHeaders(Context, &h));

  const UINT8 *hdr = h.Bytes;
  Context->DestinationAddress = 0;
  Context->DebugDirectoryEntryRva = 0;
  Context->CodeView = 0;
  Context->PdbPointer = 0;
  UINT32 debugRva = 0, debugSize = 0;
  if (Context->IsTeImage) {
    // Raises the base by as much as section addresses are lowered, so base plus corrected address
    // is still the linked address.
    Context->ImageAddress = ReadUnaligned64(hdr + kTeImageBaseOffset) + h.StrippedSize - kTeHeaderSize;
    const UINT8 *relocations = hdr + kTeRelocationDirectoryOffset;
    Context->RelocationsStripped =
        ReadUnaligned32(relocations) == 0 && ReadUnaligned32(relocations + kDataDirectorySizeOffset) == 0;
    debugRva = ReadUnaligned32(hdr + kTeDebugDirectoryOffset);
    debugSize = ReadUnaligned32(hdr + kTeDebugDirectoryOffset + kDataDirectorySizeOffset);
    if (h.NumberOfSections != 0) {
      SectionHeader last;
      FW_RETURN_IF_ERROR(ReadSection(Context, h, h.NumberOfSections - 1, TRUE, &last));
      // Takes the last header in the table as the end of the image: address 0x3000 and size 0x800
      // with 0x200 stripped give 0x3628.
      Context->ImageSize = static_cast<UINT64>(last.VirtualAddress) + last.VirtualSize;
    }
  } else {
    const UINT8 *imageBase = hdr + h.Layout->ImageBase;
    Context->ImageAddress =
        h.Layout->Magic == kPe32Magic ? ReadUnaligned32(imageBase) : ReadUnaligned64(imageBase);
    Context->RelocationsStripped =
        (ReadUnaligned16(hdr + kPeCharacteristicsOffset) & kImageFileRelocsStripped) != 0;
    if (ReadUnaligned32(hdr + h.Layout->NumberOfRvaAndSizes) > kDebugDirectoryIndex) {
      const UINT8 *debug = hdr + h.Layout->DataDirectories + kDebugDirectoryIndex * kDataDirectoryEntrySize;
      debugRva = ReadUnaligned32(debug);
      debugSize = ReadUnaligned32(debug + kDataDirectorySizeOffset);
    }
  }
  if (debugSize != 0) {
    FW_RETURN_IF_ERROR(WalkDebugDirectory(Context, h, debugRva, debugSize));
  }
  return EFI_SUCCESS;
}
