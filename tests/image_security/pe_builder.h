// Small PE32, PE32+ and TE images for the header reader's tests: a valid image by default,
// whose fields a test then changes at known offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace istest {

struct PeSpec {
  bool pe32Plus = true;
  bool dosStub = true;  // "MZ" header with e_lfanew; without it the PE header is at 0
  uint16_t machine = 0x8664;
  uint16_t subsystem = 11;
  uint32_t directories = 16;
  uint64_t imageBase = 0x180000000ULL;
  uint16_t characteristics = 0x0022;
  unsigned sections = 2;
  size_t certificateBytes = 0;  // a certificate table of this size appended, named by the security directory
  bool codeView = false;        // a debug directory with one CodeView entry in the last section
  bool codeViewUnmapped = false;  // its data in the file but not mapped (AddressOfRawData 0)
};

struct PeImage {
  std::vector<uint8_t> bytes;
  uint32_t peOffset = 0;
  uint32_t directoriesOffset = 0;  // from the PE signature
  uint32_t sectionTable = 0;       // file offset
  uint32_t debugRva = 0;

  template <typename T>
  void Put(size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }
  template <typename T>
  T Get(size_t at) const {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
  }
  // Fields relative to the PE signature.
  template <typename T>
  void PutPe(size_t at, T value) {
    Put<T>(peOffset + at, value);
  }
  void SetDirectory(unsigned index, uint32_t address, uint32_t size) {
    PutPe<uint32_t>(directoriesOffset + index * 8, address);
    PutPe<uint32_t>(directoriesOffset + index * 8 + 4, size);
  }
};

PeImage BuildPe(const PeSpec &spec = {});

struct TeSpec {
  uint16_t machine = 0x8664;
  uint8_t subsystem = 11;
  uint16_t strippedSize = 0x200;
  uint32_t baseOfCode = 0x400;
  uint64_t imageBase = 0x10000;
};

PeImage BuildTe(const TeSpec &spec = {});

}  // namespace istest
