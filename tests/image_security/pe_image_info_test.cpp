// The PE/COFF header reader: header rules and their ImageError values on small built images,
// the bounded buffer reader, and agreement with python3-pefile on Debian's signed EFI binaries.
#include "image_security/pe_image_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "pe_builder.h"

namespace {

using istest::BuildPe;
using istest::BuildTe;
using istest::PeImage;
using istest::PeSpec;

struct ReadResult {
  EFI_STATUS status;
  ImageContext context;
};

// Runs the reader over the whole vector. The ImageBuffer lives only for this call, so callers look
// at the status and the plain fields of the context and do not read through it again.
ReadResult ReadInfo(const std::vector<uint8_t> &bytes) {
  ImageBuffer buffer{bytes.data(), bytes.size()};
  ReadResult r;
  InitImageContextForBuffer(&r.context, &buffer);
  r.status = ReadImageInfo(&r.context);
  return r;
}

TEST(ReadImageInfo, ValidPe32PlusYieldsItsHeaderFacts) {
  PeImage image = BuildPe();
  ReadResult r = ReadInfo(image.bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.context.ImageError, 0u);
  EXPECT_FALSE(r.context.IsTeImage);
  EXPECT_EQ(r.context.Machine, 0x8664);
  EXPECT_EQ(r.context.ImageType, 11);
  EXPECT_EQ(r.context.ImageAddress, 0x180000000ULL);
  // SizeOfImage as the builder sets it: 0x1000 * (2 sections + 1).
  EXPECT_EQ(r.context.ImageSize, 0x3000u);
  EXPECT_EQ(r.context.SizeOfHeaders, 0x400u);
  EXPECT_EQ(r.context.SectionAlignment, 0x1000u);
  EXPECT_EQ(r.context.PeCoffHeaderOffset, 0x80u);
  EXPECT_FALSE(r.context.RelocationsStripped);
}

// PE32 has a 4-byte image base at 0x34 and its directory count at 0x74, where PE32+ has 8 bytes at
// 0x30 and the count at 0x84. A reader using the wrong layout would get another base or refuse the
// image.
TEST(ReadImageInfo, Pe32ReadsItsOwnOffsets) {
  PeSpec spec;
  spec.pe32Plus = false;
  spec.imageBase = 0x400000;
  spec.machine = 0x014C;
  spec.characteristics = 0x0103;  // relocations stripped
  ReadResult r = ReadInfo(BuildPe(spec).bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.context.ImageAddress, 0x400000u);
  EXPECT_EQ(r.context.Machine, 0x014C);
  EXPECT_TRUE(r.context.RelocationsStripped);
}

TEST(ReadImageInfo, ImageWithoutDosStubHasItsPeHeaderAtZero) {
  PeSpec spec;
  spec.dosStub = false;
  ReadResult r = ReadInfo(BuildPe(spec).bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.context.PeCoffHeaderOffset, 0u);
}

// Only the status is compared here; the table of TE rules also pins the ImageError of an
// unsupported machine.
TEST(ReadImageInfo, SupportedMachinesAndOthers) {
  const std::pair<uint16_t, EFI_STATUS> cases[] = {
      {0x014C, EFI_SUCCESS}, {0x8664, EFI_SUCCESS},     {0x0EBC, EFI_SUCCESS},
      {0xAA64, EFI_SUCCESS}, {0x01C2, EFI_UNSUPPORTED}, {0x0200, EFI_UNSUPPORTED},
  };
  for (auto [machine, expected] : cases) {
    PeSpec spec;
    spec.machine = machine;
    EXPECT_EQ(ReadInfo(BuildPe(spec).bytes).status, expected) << std::hex << machine;
  }
}

// One change to a valid image and the refusal it must cause.
struct HeaderCase {
  const char *name;
  // Gets a freshly built image, so changes do not add up from case to case.
  std::function<void(PeImage &)> change;
  EFI_STATUS status;
  // In the tables below, 1 goes with data that ends past the file, 11 with header fields that
  // contradict each other or break a limit, and 3 with a signature or magic that is not
  // recognised.
  UINT32 imageError;
};

TEST(ReadImageInfo, HeaderRulesRefuseWithTheirImageError) {
  // The numbers start from the default image: file size 0x800, SizeOfImage 0x3000, SizeOfHeaders
  // 0x400. A case must break its own rule and pass the earlier ones. SizeOfHeaders 0x2000, for
  // example, is below SizeOfImage but past the file, so it gives the read error and not 11.
  const HeaderCase cases[] = {
      {"not MZ nor PE at 0", [](PeImage &i) { i.Put<uint16_t>(0, 0x1234); }, EFI_UNSUPPORTED, 3},
      {"no PE signature", [](PeImage &i) { i.PutPe<uint32_t>(0, 0x12345678); }, EFI_UNSUPPORTED, 3},
      {"optional magic 0x107", [](PeImage &i) { i.PutPe<uint16_t>(24, 0x107); }, EFI_UNSUPPORTED, 3},
      {"17 directories",
       [](PeImage &i) {
         // The optional header size grows along with the count, 112 + 17 * 8, so the two still
         // agree and only the limit on the count can refuse the image.
         i.PutPe<uint32_t>(0x84, 17);
         i.PutPe<uint16_t>(20, 112 + 17 * 8);
       },
       EFI_UNSUPPORTED, 11},
      {"optional size disagrees with directories", [](PeImage &i) { i.PutPe<uint16_t>(20, 112 + 15 * 8); },
       EFI_UNSUPPORTED, 11},
      {"optional size below its fixed part", [](PeImage &i) { i.PutPe<uint16_t>(20, 8); }, EFI_UNSUPPORTED,
       11},
      {"SizeOfImage inside the headers", [](PeImage &i) { i.PutPe<uint32_t>(0x50, 0x100); }, EFI_UNSUPPORTED,
       11},
      {"SizeOfHeaders not below SizeOfImage", [](PeImage &i) { i.PutPe<uint32_t>(0x54, 0x3000); },
       EFI_UNSUPPORTED, 11},
      {"SizeOfHeaders before the section table", [](PeImage &i) { i.PutPe<uint32_t>(0x54, 0x100); },
       EFI_UNSUPPORTED, 11},
      {"section table does not fit the headers", [](PeImage &i) { i.PutPe<uint16_t>(6, 40); },
       EFI_UNSUPPORTED, 11},
      {"SizeOfHeaders past the file", [](PeImage &i) { i.PutPe<uint32_t>(0x54, 0x2000); },
       EFI_INVALID_PARAMETER, 1},
      {"section raw data before the headers end",
       [](PeImage &i) { i.Put<uint32_t>(i.sectionTable + 20, 0x200); }, EFI_UNSUPPORTED, 11},
      {"section address inside the headers", [](PeImage &i) { i.Put<uint32_t>(i.sectionTable + 12, 0x10); },
       EFI_UNSUPPORTED, 11},
      {"section raw end above 4 GiB", [](PeImage &i) { i.Put<uint32_t>(i.sectionTable + 16, 0xFFFFFF00u); },
       EFI_UNSUPPORTED, 11},
      {"section raw data past the file", [](PeImage &i) { i.Put<uint32_t>(i.sectionTable + 16, 0x800); },
       EFI_INVALID_PARAMETER, 1},
      {"certificate table above 4 GiB", [](PeImage &i) { i.SetDirectory(4, 0xFFFFFF00u, 0x200); },
       EFI_UNSUPPORTED, 11},
      {"certificate table past the file", [](PeImage &i) { i.SetDirectory(4, 0x600, 0x300); },
       EFI_INVALID_PARAMETER, 1},
      {"file shorter than its DOS header", [](PeImage &i) { i.bytes.resize(40); }, EFI_INVALID_PARAMETER, 1},
      {"e_lfanew past the file", [](PeImage &i) { i.Put<uint32_t>(0x3C, 0x7FFFFFF0u); },
       EFI_INVALID_PARAMETER, 1},
  };
  for (const HeaderCase &c : cases) {
    PeImage image = BuildPe();
    c.change(image);
    ReadResult r = ReadInfo(image.bytes);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.context.ImageError, c.imageError) << c.name;
  }
}

// The table takes 0x800 to 0x900 and the file is 0x900 bytes long, so an end equal to the file
// size has to pass. This catches an off-by-one in either direction.
TEST(ReadImageInfo, CertificateTableEndingAtTheLastByteIsInsideTheFile) {
  PeSpec spec;
  spec.certificateBytes = 0x100;
  PeImage image = BuildPe(spec);
  EXPECT_EQ(ReadInfo(image.bytes).status, EFI_SUCCESS);
  image.bytes.pop_back();  // one byte short: the table runs past the buffer
  ReadResult r = ReadInfo(image.bytes);
  EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.context.ImageError, 1u);
}

TEST(ReadImageInfo, SecurityDirectoryIsIgnoredWithFourDirectories) {
  PeSpec spec;
  spec.directories = 4;
  PeImage image = BuildPe(spec);
  // Where a fifth directory would be: a table far past the file, which must not be looked at.
  image.PutPe<uint32_t>(image.directoriesOffset + 32, 0x10000);
  // With four directories the section table starts right here, so both words land in the 8-byte
  // name of the first section header. Its addresses and sizes stay intact and the image remains
  // valid.
  image.PutPe<uint32_t>(image.directoriesOffset + 36, 0x100);
  EXPECT_EQ(ReadInfo(image.bytes).status, EFI_SUCCESS);
}

TEST(ReadImageInfo, CodeViewEntryIsFoundAndUnmappedDataGrowsTheImage) {
  PeSpec spec;
  spec.codeView = true;
  PeImage mapped = BuildPe(spec);
  ReadResult r = ReadInfo(mapped.bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.context.DebugDirectoryEntryRva, mapped.debugRva);
  EXPECT_EQ(r.context.ImageSize, 0x3000u);

  spec.codeViewUnmapped = true;
  r = ReadInfo(BuildPe(spec).bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // The 0x40 bytes of CodeView data, which have no address of their own, are added to SizeOfImage:
  // 0x3000 + 0x40.
  EXPECT_EQ(r.context.ImageSize, 0x3040u);
}

TEST(ReadImageInfo, DebugDirectoryRunningPastTheFileIsAReadError) {
  PeSpec spec;
  spec.codeView = true;
  PeImage image = BuildPe(spec);
  // The section now spans 0x2000 to 0x102000, so the directory enlarged below still lies inside it
  // and is not turned down for its address.
  image.Put<uint32_t>(image.sectionTable + 40 + 8, 0x100000);  // the last section maps far
  image.SetDirectory(6, image.debugRva, 0x10000);              // entries beyond the file
  // A CodeView entry here would end the search at once. With type 0 it has to go on, and from
  // offset 0x700 only nine whole 28-byte entries fit before the file ends at 0x800.
  image.Put<uint32_t>(0x400 + 0x200 + 0x100 + 12, 0);          // the first entry is not CodeView
  ReadResult r = ReadInfo(image.bytes);
  EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.context.ImageError, 1u);
}

// TE values follow from the bytes stripped: 0x200 removed and a 40-byte header put in their place
// make a shift of 0x1D8. Headers end at 0x400 - 0x1D8 = 0x228, and the base moves up by the same
// shift, to 0x101D8.
TEST(ReadImageInfo, TeImageFacts) {
  PeImage image = BuildTe();
  ReadResult r = ReadInfo(image.bytes);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_TRUE(r.context.IsTeImage);
  EXPECT_EQ(r.context.Machine, 0x8664);
  EXPECT_EQ(r.context.ImageType, 11);
  EXPECT_EQ(r.context.SizeOfHeaders, 0x400u - 0x200u + 40u);
  EXPECT_EQ(r.context.ImageAddress, 0x10000u + 0x200u - 40u);
  EXPECT_EQ(r.context.SectionAlignment, 0u);
  EXPECT_TRUE(r.context.RelocationsStripped);
  EXPECT_EQ(r.context.ImageSize, 0x228u + 0x200u);  // the last section's end, TE-relative
}

// The TE debug directory keeps the image's original RVA: it is found through the original section
// addresses and read at the file offset shifted by StrippedSize - 40. TE images never grow by
// unmapped CodeView data; their size is the last section's end.
TEST(ReadImageInfo, TeDebugDirectoryIsReadAtItsShiftedFileOffset) {
  struct DebugCase {
    const char *name;
    std::vector<uint32_t> types;  // of the directory's entries, in order
    bool unmappedData;            // each entry: address 0, file pointer set
    // An index and not an address; the check below turns it into an RVA, so index 1 means 0x500 +
    // 28 = 0x51C.
    uint32_t codeViewIndex;       // expected entry, or ~0u for none
  };
  const DebugCase cases[] = {
      {"CodeView first", {2}, false, 0},
      {"CodeView after another entry", {1, 2}, false, 1},
      {"no CodeView entry", {1, 4}, false, ~0u},
      {"CodeView data not mapped", {2}, true, 0},
  };
  for (const DebugCase &c : cases) {
    SCOPED_TRACE(c.name);
    PeImage image = BuildTe();
    const uint32_t shift = 0x200 - 40;
    const uint32_t rva = 0x400 + 0x100;  // inside the only section (original address 0x400)
    for (size_t k = 0; k < c.types.size(); ++k) {
      // RVA 0x500 less the shift of 0x1D8 is file offset 0x328, and a second entry follows at
      // 0x344.
      const size_t entry = rva - shift + k * 28;
      image.Put<uint32_t>(entry + 12, c.types[k]);
      image.Put<uint32_t>(entry + 16, 0x40);
      image.Put<uint32_t>(entry + 20, c.unmappedData ? 0 : rva + 0x80);
      // The file pointer is already relative to the TE file, while the address above it keeps its
      // original value.
      image.Put<uint32_t>(entry + 24, static_cast<uint32_t>(rva - shift + 0x80));
    }
    // Offsets 32 and 36 of the TE header are the debug directory's address and size. BuildTe
    // leaves both zero, which means no directory.
    image.Put<uint32_t>(32, rva);
    image.Put<uint32_t>(36, static_cast<uint32_t>(c.types.size() * 28));
    ReadResult r = ReadInfo(image.bytes);
    ASSERT_EQ(r.status, EFI_SUCCESS) << "ImageError " << r.context.ImageError;
    EXPECT_EQ(r.context.DebugDirectoryEntryRva, c.codeViewIndex == ~0u ? 0u : rva + c.codeViewIndex * 28);
    EXPECT_EQ(r.context.ImageSize, 0x228u + 0x200u);
  }
}

TEST(ReadImageInfo, TeHeaderRules) {
  // The first two cases sit exactly on their limits: StrippedSize equal to the 40-byte header, and
  // BaseOfCode equal to StrippedSize. An unsupported machine is refused with ImageError still 0,
  // unlike the broken headers.
  const HeaderCase cases[] = {
      {"StrippedSize 40", [](PeImage &i) { i.Put<uint16_t>(6, 40); }, EFI_UNSUPPORTED, 11},
      {"BaseOfCode not above StrippedSize", [](PeImage &i) { i.Put<uint32_t>(12, 0x200); }, EFI_UNSUPPORTED,
       11},
      {"relocation directory without address", [](PeImage &i) { i.Put<uint32_t>(28, 8); }, EFI_UNSUPPORTED,
       11},
      {"debug directory without address", [](PeImage &i) { i.Put<uint32_t>(36, 28); }, EFI_UNSUPPORTED, 11},
      {"headers past the file", [](PeImage &i) { i.Put<uint32_t>(12, 0x10000); }, EFI_INVALID_PARAMETER, 1},
      {"ARM machine", [](PeImage &i) { i.Put<uint16_t>(2, 0x01C2); }, EFI_UNSUPPORTED, 0},
  };
  for (const HeaderCase &c : cases) {
    PeImage image = BuildTe();
    c.change(image);
    ReadResult r = ReadInfo(image.bytes);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.context.ImageError, c.imageError) << c.name;
  }
}

// The output array is larger than any size asked for, so a missing bounds check shows up as a
// wrong status and does not overrun the array.
TEST(ReadFromImageBuffer, RefusesEverythingOutsideTheBuffer) {
  std::vector<uint8_t> bytes(100, 0xAB);
  ImageBuffer buffer{bytes.data(), bytes.size()};
  uint8_t out[128];
  struct Case {
    UINTN offset, size;
    EFI_STATUS status;
  };
  // An offset at the very end is refused even for zero bytes. The last two cases aim at overflow:
  // 2^64 - 4 plus 8 wraps to 4, and 0xFFFFFFFF plus 1 wraps to 0 in 32 bits, so a plain test of
  // offset + size would let them through.
  const Case cases[] = {
      {0, 100, EFI_SUCCESS},
      {99, 1, EFI_SUCCESS},
      {100, 0, EFI_INVALID_PARAMETER},
      {99, 2, EFI_INVALID_PARAMETER},
      {0, 101, EFI_INVALID_PARAMETER},
      {~0ULL - 3, 8, EFI_INVALID_PARAMETER},
      {0xFFFFFFFFULL, 1, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    // A fresh variable each time, since the size is passed by pointer and a read function may
    // change it.
    UINTN size = c.size;
    EXPECT_EQ(ReadFromImageBuffer(&buffer, c.offset, &size, out), c.status) << c.offset << "+" << c.size;
  }
  UINTN size = 1;
  EXPECT_EQ(ReadFromImageBuffer(nullptr, 0, &size, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFromImageBuffer(&buffer, 0, nullptr, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFromImageBuffer(&buffer, 0, &size, nullptr), EFI_INVALID_PARAMETER);
}

// A read function that hands back fewer bytes than asked: a short read.
TEST(ReadImageInfo, ShortReadIsUnsupportedWithReadError) {
  PeImage image = BuildPe();
  ImageContext context;
  ImageBuffer buffer{image.bytes.data(), image.bytes.size()};
  InitImageContextForBuffer(&context, &buffer);
  context.ImageRead = [](void *handle, UINTN offset, UINTN *size, void *out) -> EFI_STATUS {
    EFI_STATUS status = ReadFromImageBuffer(handle, offset, size, out);
    // The status stays successful, so the smaller size is the only sign of the short read. Reads
    // of up to 64 bytes are left whole, and the error has to come from a larger one.
    if (*size > 64) *size -= 1;
    return status;
  };
  // A read past the file gives the same ImageError with EFI_INVALID_PARAMETER; here the read
  // function reported success, so the status differs.
  EXPECT_EQ(ReadImageInfo(&context), EFI_UNSUPPORTED);
  EXPECT_EQ(context.ImageError, 1u);
}

// --- Debian's signed binaries against python3-pefile.

std::map<std::string, std::map<std::string, uint64_t>> PefileFacts() {
  // Runs the helper command that IS_PE_FACTS names, with the three packages as arguments, and
  // returns its numbers by file path and then by key.
  std::string command = std::string(IS_PE_FACTS) + " shim-signed grub-efi-amd64-signed systemd-boot-efi";
  std::map<std::string, std::map<std::string, uint64_t>> facts;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return facts;
  char line[4096];
  // Each line is a path followed by key and value pairs, separated by spaces. Parsing of a line
  // stops at the first pair that does not read as a word and a number.
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string path, key;
    in >> path;
    uint64_t value;
    while (in >> key >> value) facts[path][key] = value;
  }
  // The exit status is not looked at. A helper that fails without output leaves the map empty,
  // which the package count at the end of the test turns into a failure.
  pclose(pipe);
  return facts;
}

TEST(ReadImageInfo, AgreesWithPefileOnDebianSignedBinaries) {
  auto facts = PefileFacts();
  // Counts files by the helper's package number; only the number of different keys is checked.
  std::map<std::string, int> packages;
  for (const auto &[path, f] : facts) {
    SCOPED_TRACE(path);
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    ReadResult r = ReadInfo(bytes);
    ASSERT_EQ(r.status, EFI_SUCCESS) << "ImageError " << r.context.ImageError;
    // at() throws for a key the helper did not print, so a missing fact fails the test and is not
    // compared as zero.
    EXPECT_EQ(r.context.Machine, f.at("machine"));
    EXPECT_EQ(r.context.ImageType, f.at("subsystem"));
    EXPECT_EQ(r.context.ImageSize, f.at("image_size"));
    EXPECT_EQ(r.context.SizeOfHeaders, f.at("headers_size"));
    EXPECT_EQ(r.context.SectionAlignment, f.at("section_alignment"));
    EXPECT_EQ(r.context.ImageAddress, f.at("image_base"));
    EXPECT_EQ(r.context.RelocationsStripped, f.at("relocs_stripped"));
    ++packages[std::to_string(f.at("package"))];

    // Signed files: cutting the last byte puts the certificate table past the buffer.
    if (f.at("signed") != 0) {
      // Comes after the comparisons because it changes the bytes they were read from.
      bytes.pop_back();
      EXPECT_EQ(ReadInfo(bytes).status, EFI_INVALID_PARAMETER);
    }
  }
  // Without this check an empty map would skip the loop and the test would pass having compared
  // nothing.
  EXPECT_EQ(packages.size(), 3u) << "each of the three packages provides at least one x64 EFI binary";
}

}  // namespace
