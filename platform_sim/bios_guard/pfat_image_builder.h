// Builds _ORVPFAT BIOS Guard images for tests, tools and fuzz seeds, with update packages in the
// simulated BIOS Guard's package format:
// - the 48-byte header: UINT16 version 2 at 0, UINT32 script size at 0x1C, data size at 0x20;
// - the script: records of 12 bytes (UINT32 flash offset, UINT32 data offset, UINT32 length),
//   each one copying `length` bytes of the data to the flash at `flash offset`;
// - the 524-byte certificate: the SHA-256 of header, script and data, then zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint16_t kSimPackageVersion = 2;
inline constexpr size_t kSimPackageHeaderSize = 48;
inline constexpr size_t kSimScriptRecordSize = 12;
inline constexpr size_t kSimCertificateSize = 524;

struct SimFlashWrite {
  uint32_t flash_offset = 0;
  std::vector<uint8_t> bytes;
};

// One package: the writes it makes. A corrupted certificate makes BIOS Guard refuse it.
struct SimPackageSpec {
  std::vector<SimFlashWrite> writes;
  bool corrupt_certificate = false;
};

// The package bytes: header, script, data, certificate.
std::vector<uint8_t> BuildSimPackage(const SimPackageSpec &spec);
// SHA-256 of `size` bytes.
std::vector<uint8_t> Sha256(const uint8_t *data, size_t size);

struct PfatRegionSpec {
  int flag = 1;
  std::string name;
  std::vector<SimPackageSpec> packages;
  // The COUNT text of the line; by default the number of packages. A region of count 0 still
  // takes one package slot, so it carries one package that is never written.
  std::optional<std::string> count_text;
};

struct PfatImageSpec {
  char type = 'a';
  // Types 'a' to 'e': the configuration text and these hexadecimal digits follow the type.
  bool configuration_line = true;
  std::optional<std::string> order_digits;  // default: the positions below
  // Position of region i, written as the byte pair "00" "pp"; default 0, 1, 2, ...
  std::vector<uint8_t> positions;
  std::vector<PfatRegionSpec> regions;
};

// Order digits for the given positions: one "00pp" pair per region.
std::string PfatOrderDigits(const std::vector<uint8_t> &positions);

// The header text (with PfatHeaderSize filled in) followed by the packages.
std::vector<uint8_t> BuildPfatImage(const PfatImageSpec &spec);

// A header from its parts: first line after the type letter (without CR LF) and the region
// lines' text (each with its CR LF); PfatHeaderSize is the length of the result, then `packages`.
std::vector<uint8_t> BuildPfatImageFromText(char type, const std::string &first_line_rest,
                                            const std::string &region_lines,
                                            const std::vector<uint8_t> &packages);

}  // namespace sim
