#include "image_security/pe_image_info.h"

#include "firmware_support/memory.h"

namespace {

constexpr UINT16 kDosSignature = 0x5A4D;  // "MZ"
constexpr UINT16 kTeSignature = 0x5A56;   // "VZ"
constexpr UINT32 kPeSignature = 0x00004550;
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr UINTN kDosHeaderSize = 64;
constexpr UINTN kHeaderReadSize = 264;  // the PE32+ signature, file and optional headers
constexpr UINTN kTeHeaderSize = 40;
constexpr UINTN kSectionHeaderSize = 40;
constexpr UINTN kDebugEntrySize = 28;
constexpr UINT32 kDebugTypeCodeView = 2;
constexpr UINT32 kSecurityDirectory = 4;
constexpr UINT32 kDebugDirectory = 6;
constexpr UINT32 kMaxDirectories = 16;
constexpr UINT16 kRelocsStrippedFlag = 0x0001;

constexpr UINT16 kSupportedMachines[] = {0x014C, 0x8664, 0x0EBC, 0xAA64};

// Offsets from the PE signature that differ between the two optional-header forms.
struct OptionalHeaderLayout {
  UINT16 Magic;
  UINT32 OptionalHeaderFixedSize;
  UINT32 NumberOfRvaAndSizes;
  UINT32 Directories;
};
constexpr OptionalHeaderLayout kLayouts[] = {
    {kPe32Magic, 96, 0x74, 0x78},
    {kPe32PlusMagic, 112, 0x84, 0x88},
};

// One read through the context; a short read is EFI_UNSUPPORTED. Either failure sets
// ImageError 1.
EFI_STATUS Read(ImageContext *Context, UINT64 Offset, UINTN Size, void *Buffer) {
  UINTN size = Size;
  EFI_STATUS status = Context->ImageRead(Context->Handle, Offset, &size, Buffer);
  if (!EFI_ERROR(status) && size != Size) status = EFI_UNSUPPORTED;
  if (EFI_ERROR(status)) Context->ImageError = ImageErrorRead;
  return status;
}

// The last byte of a range must be readable, so that the range lies inside the file.
EFI_STATUS ReadLastByte(ImageContext *Context, UINT64 End) {
  UINT8 byte;
  return Read(Context, End - 1, 1, &byte);
}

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
  UINT64 SectionTable;
  UINT32 NumberOfSections;
  UINT32 StrippedSize;  // TE only: the offset correction is StrippedSize - 40
};

// Reads section header Index, with the TE correction applied to its addresses when Adjust.
EFI_STATUS ReadSection(ImageContext *Context, const Headers &H, UINT32 Index, BOOLEAN Adjust,
                       SectionHeader *Out) {
  UINT8 raw[kSectionHeaderSize];
  EFI_STATUS status =
      Read(Context, H.SectionTable + static_cast<UINT64>(Index) * kSectionHeaderSize, sizeof raw, raw);
  if (EFI_ERROR(status)) return status;
  Out->VirtualSize = ReadUnaligned32(raw + 8);
  Out->VirtualAddress = ReadUnaligned32(raw + 12);
  Out->SizeOfRawData = ReadUnaligned32(raw + 16);
  Out->PointerToRawData = ReadUnaligned32(raw + 20);
  if (Adjust) {
    Out->VirtualAddress -= H.StrippedSize - kTeHeaderSize;
    Out->PointerToRawData -= H.StrippedSize - kTeHeaderSize;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckTeHeader(ImageContext *Context, Headers *H) {
  const UINT8 *te = H->Bytes;
  Context->IsTeImage = TRUE;
  Context->Machine = ReadUnaligned16(te + 2);
  Context->ImageType = te[5];
  Context->ImageSize = 0;
  Context->SectionAlignment = 0;
  UINT32 stripped = ReadUnaligned16(te + 6);
  UINT32 baseOfCode = ReadUnaligned32(te + 12);
  if (stripped <= kTeHeaderSize || baseOfCode <= stripped) return Refuse(Context, ImageErrorInconsistent);
  Context->SizeOfHeaders = static_cast<UINT64>(baseOfCode) - stripped + kTeHeaderSize;
  EFI_STATUS status = ReadLastByte(Context, Context->SizeOfHeaders);
  if (EFI_ERROR(status)) return status;
  for (UINTN dir = 0; dir < 2; ++dir) {
    if (ReadUnaligned32(te + 28 + dir * 8) != 0 && ReadUnaligned32(te + 24 + dir * 8) == 0)
      return Refuse(Context, ImageErrorInconsistent);
  }
  H->Layout = NULL;
  H->StrippedSize = stripped;
  H->NumberOfSections = te[4];
  H->SectionTable = static_cast<UINT64>(Context->PeCoffHeaderOffset) + kTeHeaderSize;
  return EFI_SUCCESS;
}

EFI_STATUS CheckPeHeader(ImageContext *Context, Headers *H) {
  const UINT8 *pe = H->Bytes;
  Context->IsTeImage = FALSE;
  Context->Machine = ReadUnaligned16(pe + 4);
  const OptionalHeaderLayout *layout = NULL;
  for (const OptionalHeaderLayout &l : kLayouts)
    if (ReadUnaligned16(pe + 24) == l.Magic) layout = &l;
  if (layout == NULL) return Refuse(Context, ImageErrorInvalidMagic);

  UINT32 directories = ReadUnaligned32(pe + layout->NumberOfRvaAndSizes);
  UINT32 optionalSize = ReadUnaligned16(pe + 20);
  if (directories > kMaxDirectories || optionalSize < layout->OptionalHeaderFixedSize ||
      optionalSize - layout->OptionalHeaderFixedSize != directories * 8)
    return Refuse(Context, ImageErrorInconsistent);

  UINT32 sections = ReadUnaligned16(pe + 6);
  UINT64 sectionTable = static_cast<UINT64>(Context->PeCoffHeaderOffset) + 24 + optionalSize;
  UINT64 sizeOfImage = ReadUnaligned32(pe + 0x50);
  UINT64 sizeOfHeaders = ReadUnaligned32(pe + 0x54);
  if (sizeOfImage <= sectionTable || (sizeOfImage - sectionTable) / kSectionHeaderSize <= sections ||
      sizeOfHeaders <= sectionTable || sizeOfHeaders >= sizeOfImage ||
      (sizeOfHeaders - sectionTable) / kSectionHeaderSize < sections)
    return Refuse(Context, ImageErrorInconsistent);
  EFI_STATUS status = ReadLastByte(Context, sizeOfHeaders);
  if (EFI_ERROR(status)) return status;

  if (directories > kSecurityDirectory) {
    const UINT8 *security = pe + layout->Directories + kSecurityDirectory * 8;
    UINT64 address = ReadUnaligned32(security);
    UINT64 size = ReadUnaligned32(security + 4);
    if (size != 0) {
      if (address + size > 0xFFFFFFFFULL) return Refuse(Context, ImageErrorInconsistent);
      status = ReadLastByte(Context, address + size);
      if (EFI_ERROR(status)) return status;
    }
  }
  Context->ImageType = ReadUnaligned16(pe + 0x5C);
  Context->ImageSize = sizeOfImage;
  Context->SectionAlignment = ReadUnaligned32(pe + 0x38);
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
  EFI_STATUS status = Read(Context, 0, sizeof dos, dos);
  if (EFI_ERROR(status)) return status;
  Context->PeCoffHeaderOffset = ReadUnaligned16(dos) == kDosSignature ? ReadUnaligned32(dos + 0x3C) : 0;
  status = Read(Context, Context->PeCoffHeaderOffset, kHeaderReadSize, H->Bytes);
  if (EFI_ERROR(status)) return status;

  if (ReadUnaligned16(H->Bytes) == kTeSignature) {
    status = CheckTeHeader(Context, H);
  } else if (ReadUnaligned32(H->Bytes) == kPeSignature) {
    status = CheckPeHeader(Context, H);
  } else {
    return Refuse(Context, ImageErrorInvalidMagic);
  }
  if (EFI_ERROR(status)) return status;

  BOOLEAN known = FALSE;
  for (UINT16 machine : kSupportedMachines)
    if (Context->Machine == machine) known = TRUE;
  if (!known) return EFI_UNSUPPORTED;

  for (UINT32 i = 0; i < H->NumberOfSections; ++i) {
    SectionHeader section;
    status = ReadSection(Context, *H, i, Context->IsTeImage, &section);
    if (EFI_ERROR(status)) return status;
    if (section.SizeOfRawData == 0) continue;
    UINT64 end = static_cast<UINT64>(section.PointerToRawData) + section.SizeOfRawData;
    if (section.VirtualAddress < Context->SizeOfHeaders ||
        section.PointerToRawData < Context->SizeOfHeaders || end > 0xFFFFFFFFULL)
      return Refuse(Context, ImageErrorInconsistent);
    status = ReadLastByte(Context, end);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// Finds the CodeView entry of the debug directory at Rva (Size bytes). For PE, a CodeView
// entry whose data is in the file but not mapped makes the image that much larger.
EFI_STATUS WalkDebugDirectory(ImageContext *Context, const Headers &H, UINT32 Rva, UINT32 Size) {
  const BOOLEAN te = Context->IsTeImage;
  for (UINT32 i = 0; i < H.NumberOfSections; ++i) {
    SectionHeader section;
    EFI_STATUS status = ReadSection(Context, H, i, FALSE, &section);
    if (EFI_ERROR(status)) return status;
    if (Rva < section.VirtualAddress || Rva - section.VirtualAddress >= section.VirtualSize) continue;
    UINT64 fileOffset = static_cast<UINT64>(Rva) - section.VirtualAddress + section.PointerToRawData;
    if (te) fileOffset -= H.StrippedSize - kTeHeaderSize;
    for (UINT32 index = 0; index < Size; index += kDebugEntrySize) {
      UINT8 entry[kDebugEntrySize];
      status = Read(Context, fileOffset + index, sizeof entry, entry);
      if (EFI_ERROR(status)) return status;
      if (ReadUnaligned32(entry + 12) != kDebugTypeCodeView) continue;
      Context->DebugDirectoryEntryRva = Rva + index;
      if (!te && ReadUnaligned32(entry + 20) == 0 && ReadUnaligned32(entry + 24) != 0)
        Context->ImageSize += ReadUnaligned32(entry + 16);
      return EFI_SUCCESS;
    }
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadFromImageBuffer(void *Handle, UINTN FileOffset, UINTN *ReadSize, void *Buffer) {
  if (Handle == NULL || ReadSize == NULL || Buffer == NULL) return EFI_INVALID_PARAMETER;
  const auto *image = static_cast<const ImageBuffer *>(Handle);
  UINT64 end = static_cast<UINT64>(FileOffset) + *ReadSize;
  if (end < FileOffset || end > 0xFFFFFFFFULL || end > image->Size || FileOffset >= image->Size)
    return EFI_INVALID_PARAMETER;
  CopyMem(Buffer, static_cast<const UINT8 *>(image->Base) + FileOffset, *ReadSize);
  return EFI_SUCCESS;
}

void InitImageContextForBuffer(ImageContext *Context, ImageBuffer *Image) {
  ZeroBytes(Context, sizeof *Context);
  Context->ImageRead = ReadFromImageBuffer;
  Context->Handle = Image;
}

EFI_STATUS ReadImageInfo(ImageContext *Context) {
  if (Context == NULL || Context->ImageRead == NULL) return EFI_INVALID_PARAMETER;
  Headers h;
  EFI_STATUS status = CheckHeaders(Context, &h);
  if (EFI_ERROR(status)) return status;

  const UINT8 *hdr = h.Bytes;
  Context->DestinationAddress = 0;
  Context->DebugDirectoryEntryRva = 0;
  Context->CodeView = 0;
  Context->PdbPointer = 0;
  UINT32 debugRva = 0, debugSize = 0;
  if (Context->IsTeImage) {
    Context->ImageAddress = ReadUnaligned64(hdr + 16) + h.StrippedSize - kTeHeaderSize;
    Context->RelocationsStripped = ReadUnaligned32(hdr + 24) == 0 && ReadUnaligned32(hdr + 28) == 0;
    debugRva = ReadUnaligned32(hdr + 32);
    debugSize = ReadUnaligned32(hdr + 36);
    if (h.NumberOfSections != 0) {
      SectionHeader last;
      status = ReadSection(Context, h, h.NumberOfSections - 1, TRUE, &last);
      if (EFI_ERROR(status)) return status;
      Context->ImageSize = static_cast<UINT64>(last.VirtualAddress) + last.VirtualSize;
    }
  } else {
    Context->ImageAddress =
        h.Layout->Magic == kPe32Magic ? ReadUnaligned32(hdr + 0x34) : ReadUnaligned64(hdr + 0x30);
    Context->RelocationsStripped = (ReadUnaligned16(hdr + 22) & kRelocsStrippedFlag) != 0;
    if (ReadUnaligned32(hdr + h.Layout->NumberOfRvaAndSizes) > kDebugDirectory) {
      debugRva = ReadUnaligned32(hdr + h.Layout->Directories + kDebugDirectory * 8);
      debugSize = ReadUnaligned32(hdr + h.Layout->Directories + kDebugDirectory * 8 + 4);
    }
  }
  if (debugSize != 0) {
    status = WalkDebugDirectory(Context, h, debugRva, debugSize);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
