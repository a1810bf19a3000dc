/*
 * Lays out a PE32+ image directly in one zeroed byte vector. BuildLargeEfiApplication first works
 * out the sizes, file offsets and RVAs of the three sections, then writes the headers and the
 * section table from those same values through Writer, and last fills in the section contents.
 * Fields that are not written keep the vector's zeros. The result depends on the size alone, so
 * equal sizes give equal bytes.
 */
#include "large_pe_image.h"

#include <cstring>

namespace isbench {

namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kPeOffset = 0x80;
constexpr uint16_t kSectionCount = 3;
constexpr uint16_t kOptionalHeaderSize = 240;  // PE32+ with 16 data directories
// 0x80 + 4 (signature) + 20 (COFF header) + 240 = 0x188; three 40-byte entries then end at 0x200,
// inside the 0x400 bytes of headers.
constexpr uint32_t kSectionTable = kPeOffset + 4 + 20 + kOptionalHeaderSize;
constexpr uint32_t kSizeOfHeaders = 0x400;
static_assert(kSectionTable + kSectionCount * 40 <= kSizeOfHeaders);

// Rounds up with a mask, so the alignment must be a power of two: 0x4001800 with 0x1000 gives
// 0x4002000, and a multiple stays as it is.
constexpr uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

struct Writer {
  std::vector<uint8_t> &bytes;
  template <typename T>
  void Put(size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }
  void PutName(size_t at, const char *name) { std::memcpy(bytes.data() + at, name, std::strlen(name)); }
};

struct Section {
  const char *name;
  uint32_t virtualSize, rva, rawSize, rawOffset, characteristics;
};

}  // namespace

std::vector<uint8_t> BuildLargeEfiApplication(size_t fileSize) {
  const uint32_t total = static_cast<uint32_t>(fileSize) & ~(kFileAlignment - 1);
  const uint32_t codeRaw = kFileAlignment, relocRaw = kFileAlignment;
  // The total must be at least 0x800 for this unsigned subtraction to hold. For 64 MiB, 0x4000000
  // - 0x400 - 0x200 - 0x200 = 0x3FFF800, which puts .reloc at file offset 0x3FFFE00 and RVA
  // 0x4002000 and makes the image size 0x4003000.
  const uint32_t dataRaw = total - kSizeOfHeaders - codeRaw - relocRaw;
  const uint8_t code[] = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
  const uint32_t relocBlockSize = 12;         // page RVA, block size, two padding entries

  const Section sections[kSectionCount] = {
      {".text", sizeof code, 0x1000, codeRaw, kSizeOfHeaders, 0x60000020},
      {".data", dataRaw, 0x2000, dataRaw, kSizeOfHeaders + codeRaw, 0xC0000040},
      {".reloc", relocBlockSize, AlignUp(0x2000 + dataRaw, kSectionAlignment), relocRaw,
       kSizeOfHeaders + codeRaw + dataRaw, 0x42000040},
  };
  const Section &reloc = sections[2];
  const uint32_t sizeOfImage = AlignUp(reloc.rva + reloc.virtualSize, kSectionAlignment);

  std::vector<uint8_t> bytes(total, 0);
  Writer w{bytes};
  w.Put<uint16_t>(0, 0x5A4D);  // "MZ"
  w.Put<uint32_t>(0x3C, kPeOffset);
  w.Put<uint32_t>(kPeOffset, 0x00004550);  // "PE\0\0"

  const size_t coff = kPeOffset + 4;
  w.Put<uint16_t>(coff + 0, 0x8664);
  w.Put<uint16_t>(coff + 2, kSectionCount);
  w.Put<uint16_t>(coff + 16, kOptionalHeaderSize);
  w.Put<uint16_t>(coff + 18, 0x0022);  // executable, large-address aware

  const size_t opt = coff + 20;
  w.Put<uint16_t>(opt + 0, 0x20B);
  w.Put<uint32_t>(opt + 4, codeRaw);             // SizeOfCode
  w.Put<uint32_t>(opt + 8, dataRaw + relocRaw);  // SizeOfInitializedData
  w.Put<uint32_t>(opt + 16, sections[0].rva);    // AddressOfEntryPoint
  w.Put<uint32_t>(opt + 20, sections[0].rva);    // BaseOfCode
  w.Put<uint64_t>(opt + 24, 0x10000000);         // ImageBase
  w.Put<uint32_t>(opt + 32, kSectionAlignment);
  w.Put<uint32_t>(opt + 36, kFileAlignment);
  w.Put<uint32_t>(opt + 56, sizeOfImage);
  w.Put<uint32_t>(opt + 60, kSizeOfHeaders);
  w.Put<uint16_t>(opt + 68, 10);                  // EFI application
  w.Put<uint64_t>(opt + 72, 0x100000);            // stack reserve
  w.Put<uint64_t>(opt + 80, 0x1000);              // stack commit
  w.Put<uint64_t>(opt + 88, 0x100000);            // heap reserve
  w.Put<uint64_t>(opt + 96, 0x1000);              // heap commit
  w.Put<uint32_t>(opt + 108, 16);                 // NumberOfRvaAndSizes
  // The data directories start at 112 in a PE32+ optional header, 8 bytes each, and index 5 is
  // base relocation. Index 4, the certificate table, stays zero because the image is not signed
  // yet.
  w.Put<uint32_t>(opt + 112 + 5 * 8, reloc.rva);  // base relocation directory
  w.Put<uint32_t>(opt + 112 + 5 * 8 + 4, relocBlockSize);

  for (unsigned i = 0; i < kSectionCount; ++i) {
    const Section &s = sections[i];
    const size_t at = kSectionTable + i * 40;
    w.PutName(at, s.name);
    w.Put<uint32_t>(at + 8, s.virtualSize);
    w.Put<uint32_t>(at + 12, s.rva);
    w.Put<uint32_t>(at + 16, s.rawSize);
    w.Put<uint32_t>(at + 20, s.rawOffset);
    w.Put<uint32_t>(at + 36, s.characteristics);
  }

  std::memcpy(bytes.data() + sections[0].rawOffset, code, sizeof code);
  // Noise rather than zeros, so no layer below can take a shortcut over the data.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  // dataRaw is a multiple of 0x200, so steps of 8 fill the section exactly. The xorshift state
  // starts non-zero and therefore never reaches zero.
  for (uint32_t at = sections[1].rawOffset; at + 8 <= sections[1].rawOffset + dataRaw; at += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    w.Put<uint64_t>(at, state);
  }
  // One block for the code page; its two 16-bit entries stay zero, the padding type that a loader
  // skips, so no address is patched.
  w.Put<uint32_t>(reloc.rawOffset, sections[0].rva);
  w.Put<uint32_t>(reloc.rawOffset + 4, relocBlockSize);
  return bytes;
}

}  // namespace isbench
