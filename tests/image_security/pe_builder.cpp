/*
 * Lays out small executable images in zero-filled byte vectors, so a field that no line sets reads
 * as zero. The PE builder settles its offsets first, because the header, section and directory
 * writes all depend on them, and then adds the optional debug and certificate data. The TE builder
 * makes one section whose fields keep their offsets from before stripping. Both return the section
 * table's offset with the bytes, so that a caller can patch single fields.
 */
#include "pe_builder.h"

namespace istest {

PeImage BuildPe(const PeSpec &spec) {
  PeImage image;
  image.peOffset = spec.dosStub ? 0x80 : 0;
  const uint32_t optionalFixed = spec.pe32Plus ? 112 : 96;
  const uint32_t optionalSize = optionalFixed + spec.directories * 8;
  image.directoriesOffset = 24 + optionalFixed;
  // With the defaults the optional header takes 112 + 16 * 8 = 240 bytes and this is 0x80 + 24 +
  // 240 = 0x188. Two 40-byte entries then end at 0x1D8, inside the fixed 0x400 bytes of headers.
  image.sectionTable = image.peOffset + 24 + optionalSize;
  const uint32_t headers = 0x400;
  const uint32_t rawSize = 0x200;
  const uint32_t fileEnd = headers + spec.sections * rawSize;
  image.bytes.assign(fileEnd, 0);
  if (spec.dosStub) {
    image.Put<uint16_t>(0, 0x5A4D);
    image.Put<uint32_t>(0x3C, image.peOffset);
  }
  image.PutPe<uint32_t>(0, 0x00004550);
  image.PutPe<uint16_t>(4, spec.machine);
  image.PutPe<uint16_t>(6, static_cast<uint16_t>(spec.sections));
  image.PutPe<uint16_t>(20, static_cast<uint16_t>(optionalSize));
  image.PutPe<uint16_t>(22, spec.characteristics);
  image.PutPe<uint16_t>(24, spec.pe32Plus ? 0x20B : 0x10B);
  if (spec.pe32Plus) {
    image.PutPe<uint64_t>(0x30, spec.imageBase);
  } else {
    image.PutPe<uint32_t>(0x34, static_cast<uint32_t>(spec.imageBase));
  }
  image.PutPe<uint32_t>(0x38, 0x1000);  // SectionAlignment
  image.PutPe<uint32_t>(0x3C, 0x200);   // FileAlignment
  // SizeOfImage: one alignment unit for the headers and one per section, so two sections give
  // 0x3000.
  image.PutPe<uint32_t>(0x50, 0x1000 * (spec.sections + 1));
  image.PutPe<uint32_t>(0x54, headers);
  image.PutPe<uint16_t>(0x5C, spec.subsystem);
  image.PutPe<uint32_t>(spec.pe32Plus ? 0x84 : 0x74, spec.directories);
  for (unsigned k = 0; k < spec.sections; ++k) {
    size_t at = image.sectionTable + k * 40;
    image.Put<uint8_t>(at, '.');
    image.Put<uint8_t>(at + 1, static_cast<uint8_t>('a' + k));
    image.Put<uint32_t>(at + 8, rawSize);                 // VirtualSize
    image.Put<uint32_t>(at + 12, 0x1000 * (k + 1));       // VirtualAddress
    image.Put<uint32_t>(at + 16, rawSize);                // SizeOfRawData
    image.Put<uint32_t>(at + 20, headers + k * rawSize);  // PointerToRawData
    image.Put<uint32_t>(at + 36, 0x60000020);
  }
  if (spec.codeView && spec.sections > 0) {
    const uint32_t last = spec.sections - 1;
    image.debugRva = 0x1000 * (last + 1) + 0x100;
    // The same place as debugRva, but in the file: with two sections, RVA 0x2100 is offset 0x700.
    const size_t entry = headers + last * rawSize + 0x100;
    image.Put<uint32_t>(entry + 12, 2);     // Type: CodeView
    image.Put<uint32_t>(entry + 16, 0x40);  // SizeOfData
    image.Put<uint32_t>(entry + 20, spec.codeViewUnmapped ? 0 : image.debugRva + 28);
    image.Put<uint32_t>(entry + 24, static_cast<uint32_t>(entry + 28));
    image.SetDirectory(6, image.debugRva, 28);
  }
  if (spec.certificateBytes != 0) {
    image.bytes.resize(fileEnd + spec.certificateBytes, 0);
    image.Put<uint32_t>(fileEnd, static_cast<uint32_t>(spec.certificateBytes));
    image.Put<uint16_t>(fileEnd + 4, 0x0200);
    image.Put<uint16_t>(fileEnd + 6, 0x0002);
    // This directory holds a file offset, not an RVA, since certificates are not mapped.
    image.SetDirectory(4, fileEnd, static_cast<uint32_t>(spec.certificateBytes));
  }
  return image;
}

PeImage BuildTe(const TeSpec &spec) {
  PeImage image;
  const uint32_t shift = spec.strippedSize - 40u;
  const uint32_t rawOriginal = spec.baseOfCode;  // section data right after the headers
  const uint32_t rawSize = 0x200;
  // The file lacks the stripped bytes, less the 40 of the TE header: 0x400 - 0x1D8 puts the
  // section data at 0x228, and the file ends at 0x428.
  image.bytes.assign(rawOriginal - shift + rawSize, 0);
  image.Put<uint16_t>(0, 0x5A56);
  image.Put<uint16_t>(2, spec.machine);
  image.Put<uint8_t>(4, 1);
  image.Put<uint8_t>(5, spec.subsystem);
  image.Put<uint16_t>(6, spec.strippedSize);
  image.Put<uint32_t>(8, spec.baseOfCode);
  image.Put<uint32_t>(12, spec.baseOfCode);
  image.Put<uint64_t>(16, spec.imageBase);
  image.sectionTable = 40;
  image.Put<uint8_t>(40, '.');
  image.Put<uint32_t>(40 + 8, rawSize);
  image.Put<uint32_t>(40 + 12, spec.baseOfCode);
  image.Put<uint32_t>(40 + 16, rawSize);
  // Keeps the offset from before stripping; a reader has to subtract the shift.
  image.Put<uint32_t>(40 + 20, rawOriginal);
  return image;
}

}  // namespace istest
