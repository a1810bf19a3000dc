// The PE/COFF and TE header layout the driver reads from image files: signatures, magics,
// machine types, data directory indexes and field offsets. The readers hold a pointer to the PE
// signature (where e_lfanew points), so file and optional header offsets count from there.
// The structures at the end spell the standard headers out only to check the offsets.
#pragma once

#include "firmware_support/uefi/base.h"

// MS-DOS stub header.
inline constexpr UINT16 kDosMagic = 0x5A4D;  // "MZ"
// CheckHeaders reads this many bytes at offset 0 before it knows whether a stub is there, so a
// file shorter than 64 bytes fails as a read error even when it starts with a TE header.
inline constexpr UINTN kDosHeaderSize = 64;
// The field fills the last four bytes of the stub, 0x3C + 4 = 64, so the one stub read already
// holds it.
inline constexpr UINTN kDosNewHeaderOffset = 0x3C;  // e_lfanew, UINT32

// Compared as a little-endian UINT32: the file bytes 50 45 00 00 read back as 0x00004550.
inline constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
// Only two bytes long. The low half of the PE signature is 0x4550, so one header can never match
// both signatures.
inline constexpr UINT16 kTeSignature = 0x5A56;      // "VZ"

// COFF file header fields, from the PE signature.
inline constexpr UINTN kPeMachineOffset = 4;
inline constexpr UINTN kPeNumberOfSectionsOffset = 6;
// Needed to find the section table, which starts at 24 plus this size from the PE signature; the
// optional header has no fixed length.
inline constexpr UINTN kPeSizeOfOptionalHeaderOffset = 20;
inline constexpr UINTN kPeCharacteristicsOffset = 22;
// The 4 signature bytes plus the 20-byte COFF file header.
inline constexpr UINTN kPeOptionalHeaderOffset = 24;

// A bit mask: test it with &, because other characteristics share the field.
inline constexpr UINT16 kImageFileRelocsStripped = 0x0001;  // Characteristics

inline constexpr UINT16 kMachineIa32 = 0x014C;
// Has a name here but no entry in kSupportedMachines, so ReadImageInfo returns EFI_UNSUPPORTED for
// such an image.
inline constexpr UINT16 kMachineIa64 = 0x0200;
inline constexpr UINT16 kMachineEbc = 0x0EBC;
inline constexpr UINT16 kMachineX64 = 0x8664;
inline constexpr UINT16 kMachineAArch64 = 0xAA64;

// Optional header fields at the same place in PE32 and PE32+, from the PE signature.
inline constexpr UINTN kPeMagicOffset = kPeOptionalHeaderOffset;
// Both forms agree from here on because PE32 spends 4 + 4 bytes on BaseOfData and ImageBase where
// PE32+ has one 8-byte ImageBase.
inline constexpr UINTN kPeSectionAlignmentOffset = 0x38;
inline constexpr UINTN kPeSizeOfImageOffset = 0x50;
inline constexpr UINTN kPeSizeOfHeadersOffset = 0x54;
inline constexpr UINTN kPeCheckSumOffset = 0x58;
inline constexpr UINTN kPeCheckSumSize = 4;
// The forms part again after this field and DllCharacteristics, at 0x60: four stack and heap sizes
// take 16 bytes in PE32 and 32 in PE32+. With the 4 bytes of LoaderFlags, that puts
// NumberOfRvaAndSizes at 0x74 and 0x84.
inline constexpr UINTN kPeSubsystemOffset = 0x5C;

// The magic selects the OptionalHeaderLayout, so it has to be read before any field whose place
// depends on the form.
inline constexpr UINT16 kPe32Magic = 0x10B;
inline constexpr UINT16 kPe32PlusMagic = 0x20B;

// Data directories.
inline constexpr UINT32 kSecurityDirectoryIndex = 4;  // its VirtualAddress is a file offset
// Present only when NumberOfRvaAndSizes is above 6; with fewer entries these bytes already belong
// to what follows the optional header.
inline constexpr UINT32 kDebugDirectoryIndex = 6;
// CheckPeHeader refuses a larger count. The cap keeps every directory inside the fixed header
// read: for PE32+, 0x88 + 16 * 8 = 264.
inline constexpr UINT32 kMaxDataDirectories = 16;
inline constexpr UINTN kDataDirectoryEntrySize = 8;  // VirtualAddress, Size
inline constexpr UINTN kDataDirectorySizeOffset = 4;

// The fields whose place differs between the two optional-header forms, from the PE signature.
struct OptionalHeaderLayout {
  UINT16 Magic;
  // DataDirectories minus 24: 0x78 - 24 = 96 for PE32 and 0x88 - 24 = 112 for PE32+.
  // SizeOfOptionalHeader must equal this plus 8 for each directory.
  UINT32 FixedSize;  // the optional header without its data directories
  // The width is not stored here, so a reader has to choose a 32-bit or 64-bit load by Magic.
  UINT32 ImageBase;  // UINT32 in PE32, UINT64 in PE32+
  UINT32 NumberOfRvaAndSizes;
  UINT32 DataDirectories;
  // DataDirectories + 4 * 8, so 0x78 becomes 0x98 and 0x88 becomes 0xA8.
  UINT32 SecurityDirectory;  // the entry of kSecurityDirectoryIndex
};
// The values are positional and must follow the member order above; the static_asserts at the end
// catch a swapped or mistyped offset.
inline constexpr OptionalHeaderLayout kPe32Layout = {kPe32Magic, 96, 0x34, 0x74, 0x78, 0x98};
inline constexpr OptionalHeaderLayout kPe32PlusLayout = {kPe32PlusMagic, 112, 0x30, 0x84, 0x88, 0xA8};

// The headers from the PE signature to the end of all sixteen data directories.
inline constexpr UINTN kPe32HeadersSize = 248;
// 24 + 112 + 16 * 8. The image reader also uses this as the size of its single header read.
inline constexpr UINTN kPe32PlusHeadersSize = 264;

// Section headers.
inline constexpr UINTN kSectionHeaderSize = 40;
// These offsets count from the start of each 40-byte section header, whose first 8 bytes are the
// name.
inline constexpr UINTN kSectionVirtualSizeOffset = 8;
inline constexpr UINTN kSectionVirtualAddressOffset = 12;
inline constexpr UINTN kSectionSizeOfRawDataOffset = 16;
// A file offset, whereas VirtualAddress is relative to the loaded image; turning an RVA into a
// file position needs both.
inline constexpr UINTN kSectionPointerToRawDataOffset = 20;

// Debug directory entries.
inline constexpr UINTN kDebugEntrySize = 28;
inline constexpr UINTN kDebugTypeOffset = 12;
inline constexpr UINTN kDebugSizeOfDataOffset = 16;
// An RVA that is zero when the debug data is not mapped into the image; the next field is the file
// offset of the same data.
inline constexpr UINTN kDebugAddressOfRawDataOffset = 20;
inline constexpr UINTN kDebugPointerToRawDataOffset = 24;
inline constexpr UINT32 kDebugTypeCodeView = 2;

// TE header fields, from the TE signature.
inline constexpr UINTN kTeHeaderSize = 40;
inline constexpr UINTN kTeMachineOffset = 2;
// One byte wide, unlike the PE field, so a TE image has at most 255 sections.
inline constexpr UINTN kTeNumberOfSectionsOffset = 4;
inline constexpr UINTN kTeSubsystemOffset = 5;
// The count of bytes removed from the front of the original PE file, which the 40-byte TE header
// replaces. Section addresses and file pointers still have their original values, so each is too
// high by StrippedSize - 40: with 0x200 stripped, by 0x1D8.
inline constexpr UINTN kTeStrippedSizeOffset = 6;
inline constexpr UINTN kTeBaseOfCodeOffset = 12;
inline constexpr UINTN kTeImageBaseOffset = 16;
inline constexpr UINTN kTeDataDirectoryOffset = 24;  // base relocations, then debug
// Two entries of 8 bytes from offset 24 end exactly at the 40-byte header size.
inline constexpr UINTN kTeDirectoryCount = 2;
inline constexpr UINTN kTeRelocationDirectoryOffset = kTeDataDirectoryOffset;
inline constexpr UINTN kTeDebugDirectoryOffset = kTeDataDirectoryOffset + kDataDirectoryEntrySize;

namespace pe_coff_layout_check {

// The structures in this namespace rely on natural alignment without packing. Each 64-bit member
// falls on a multiple of 8, so no padding shifts the offsets being checked.
struct DataDirectory {
  UINT32 VirtualAddress;
  UINT32 Size;
};

// Includes the 4-byte signature, so that offsetof counts from the same point as the constants.
struct FileHeader {
  UINT32 Signature;
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};

// The signature, file header and optional header of each form.
struct Pe32Headers {
  FileHeader File;
  UINT16 Magic;
  UINT8 MajorLinkerVersion, MinorLinkerVersion;
  UINT32 SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint, BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment, FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  UINT16 MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage, SizeOfHeaders, CheckSum;
  UINT16 Subsystem, DllCharacteristics;
  UINT32 SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  DataDirectory Directories[kMaxDataDirectories];
};

// Has no BaseOfData; ImageBase moves up to 0x30 and grows to 8 bytes in its place.
struct Pe32PlusHeaders {
  FileHeader File;
  UINT16 Magic;
  UINT8 MajorLinkerVersion, MinorLinkerVersion;
  UINT32 SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint, BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment, FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion;
  UINT16 MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage, SizeOfHeaders, CheckSum;
  UINT16 Subsystem, DllCharacteristics;
  UINT64 SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  DataDirectory Directories[kMaxDataDirectories];
};

// Compares the offsets the compiler gives H with the shared constants and with one layout row. It
// is constexpr and used in static_assert, so a wrong number stops the build. The sizeof term also
// catches an error after the last compared field.
template <typename H>
constexpr bool MatchesLayout(const OptionalHeaderLayout &Layout, UINTN HeadersSize) {
  return offsetof(H, Magic) == kPeMagicOffset && offsetof(H, ImageBase) == Layout.ImageBase &&
         offsetof(H, SectionAlignment) == kPeSectionAlignmentOffset &&
         offsetof(H, SizeOfImage) == kPeSizeOfImageOffset &&
         offsetof(H, SizeOfHeaders) == kPeSizeOfHeadersOffset && offsetof(H, CheckSum) == kPeCheckSumOffset &&
         offsetof(H, Subsystem) == kPeSubsystemOffset &&
         offsetof(H, NumberOfRvaAndSizes) == Layout.NumberOfRvaAndSizes &&
         offsetof(H, Directories) == Layout.DataDirectories &&
         offsetof(H, Directories) + kSecurityDirectoryIndex * sizeof(DataDirectory) ==
             Layout.SecurityDirectory &&
         offsetof(H, Directories) - offsetof(H, Magic) == Layout.FixedSize && sizeof(H) == HeadersSize;
}

struct SectionHeader {
  UINT8 Name[8];
  UINT32 VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData;
  UINT32 PointerToRelocations, PointerToLinenumbers;
  UINT16 NumberOfRelocations, NumberOfLinenumbers;
  UINT32 Characteristics;
};

struct DebugDirectoryEntry {
  UINT32 Characteristics, TimeDateStamp;
  UINT16 MajorVersion, MinorVersion;
  UINT32 Type, SizeOfData, AddressOfRawData, PointerToRawData;
};

// StrippedSize ends at 8 and the two UINT32 fields at 16, which leaves the 64-bit ImageBase
// aligned.
struct TeHeader {
  UINT16 Signature, Machine;
  UINT8 NumberOfSections, Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint, BaseOfCode;
  UINT64 ImageBase;
  DataDirectory Directories[kTeDirectoryCount];
};

// The 29 words only fill the gap: 2 + 29 * 2 = 60 = 0x3C.
struct DosHeader {
  UINT16 e_magic;
  UINT16 Fields[29];
  UINT32 e_lfanew;
};

}  // namespace pe_coff_layout_check

static_assert(sizeof(pe_coff_layout_check::DosHeader) == kDosHeaderSize &&
              offsetof(pe_coff_layout_check::DosHeader, e_lfanew) == kDosNewHeaderOffset);
static_assert(offsetof(pe_coff_layout_check::FileHeader, Machine) == kPeMachineOffset &&
              offsetof(pe_coff_layout_check::FileHeader, NumberOfSections) == kPeNumberOfSectionsOffset &&
              offsetof(pe_coff_layout_check::FileHeader, SizeOfOptionalHeader) ==
                  kPeSizeOfOptionalHeaderOffset &&
              offsetof(pe_coff_layout_check::FileHeader, Characteristics) == kPeCharacteristicsOffset &&
              sizeof(pe_coff_layout_check::FileHeader) == kPeOptionalHeaderOffset);
// Each form is checked against its own layout and size; a new layout row needs a structure and an
// assertion of its own.
static_assert(pe_coff_layout_check::MatchesLayout<pe_coff_layout_check::Pe32Headers>(kPe32Layout,
                                                                                     kPe32HeadersSize));
static_assert(pe_coff_layout_check::MatchesLayout<pe_coff_layout_check::Pe32PlusHeaders>(
    kPe32PlusLayout, kPe32PlusHeadersSize));
static_assert(sizeof(pe_coff_layout_check::DataDirectory) == kDataDirectoryEntrySize &&
              offsetof(pe_coff_layout_check::DataDirectory, Size) == kDataDirectorySizeOffset);
static_assert(sizeof(pe_coff_layout_check::SectionHeader) == kSectionHeaderSize &&
              offsetof(pe_coff_layout_check::SectionHeader, VirtualSize) == kSectionVirtualSizeOffset &&
              offsetof(pe_coff_layout_check::SectionHeader, VirtualAddress) == kSectionVirtualAddressOffset &&
              offsetof(pe_coff_layout_check::SectionHeader, SizeOfRawData) == kSectionSizeOfRawDataOffset &&
              offsetof(pe_coff_layout_check::SectionHeader, PointerToRawData) ==
                  kSectionPointerToRawDataOffset);
static_assert(sizeof(pe_coff_layout_check::DebugDirectoryEntry) == kDebugEntrySize &&
              offsetof(pe_coff_layout_check::DebugDirectoryEntry, Type) == kDebugTypeOffset &&
              offsetof(pe_coff_layout_check::DebugDirectoryEntry, SizeOfData) == kDebugSizeOfDataOffset &&
              offsetof(pe_coff_layout_check::DebugDirectoryEntry, AddressOfRawData) ==
                  kDebugAddressOfRawDataOffset &&
              offsetof(pe_coff_layout_check::DebugDirectoryEntry, PointerToRawData) ==
                  kDebugPointerToRawDataOffset);
static_assert(sizeof(pe_coff_layout_check::TeHeader) == kTeHeaderSize &&
              offsetof(pe_coff_layout_check::TeHeader, Machine) == kTeMachineOffset &&
              offsetof(pe_coff_layout_check::TeHeader, NumberOfSections) == kTeNumberOfSectionsOffset &&
              offsetof(pe_coff_layout_check::TeHeader, Subsystem) == kTeSubsystemOffset &&
              offsetof(pe_coff_layout_check::TeHeader, StrippedSize) == kTeStrippedSizeOffset &&
              offsetof(pe_coff_layout_check::TeHeader, BaseOfCode) == kTeBaseOfCodeOffset &&
              offsetof(pe_coff_layout_check::TeHeader, ImageBase) == kTeImageBaseOffset &&
              offsetof(pe_coff_layout_check::TeHeader, Directories) == kTeDataDirectoryOffset);
