// The few PE/COFF facts the packaging tool needs from a built flash agent DLL: its machine, the
// file offsets of exported names, the certificate table and the optional header's checksum.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

struct PeFile {
  uint16_t machine = 0;       // 0x8664 x86-64, 0x14C IA-32
  size_t checksumOffset = 0;  // file offset of the optional header's CheckSum
  bool hasCertificates = false;
  struct Export {
    std::string name;
    uint32_t rva;
  };
  std::vector<Export> exports;
  struct Section {
    uint32_t va, virtualSize, rawOffset, rawSize;
  };
  std::vector<Section> sections;

  // The file offset of the byte at `rva`, when it is backed by file data.
  std::optional<size_t> FileOffset(uint32_t rva) const;
  std::optional<uint32_t> ExportRva(const std::string &name) const;
};

// Reads the headers and the export directory; every read is checked against the file's end.
// nullopt with `error` set for a file that is not such an image.
std::optional<PeFile> ReadPeFile(const std::vector<uint8_t> &file, std::string &error);

// The PE/COFF image checksum of `file`, the CheckSum field counted as zero.
uint32_t PeChecksum(const std::vector<uint8_t> &file, size_t checksumOffset);
