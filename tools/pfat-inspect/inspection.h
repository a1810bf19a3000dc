// What the boot-time BIOS Guard update would read from an _ORVPFAT image: its regions, flash
// order, packages and the write order, each from the driver's own code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"

namespace pfat {

struct Region {
  std::string name;  // printable ASCII; other bytes (and the backslash) as \xNN
  unsigned flag = 0;
  unsigned package_count = 0;
  unsigned first_package = 0;
  uint64_t line_offset = 0;
};

struct Package {
  unsigned index = 0;
  uint64_t offset = 0;
  uint32_t script_size = 0, data_size = 0;
};

struct Problem {
  EFI_STATUS status = 0;
  std::string reason;
  uint64_t offset = 0;
};

struct FlashOrder {
  std::optional<Problem> problem;  // the order could not be read
  std::vector<unsigned> positions;
};

struct WriteOrder {
  std::vector<unsigned> regions;   // indices into Inspection::regions
  std::vector<unsigned> packages;  // the package indices, in the order written
  EFI_STATUS result = 0;           // what the update reports when every package is accepted
};

struct Inspection {
  uint64_t image_size = 0;
  char type = 0;
  uint32_t header_size = 0;
  // Set when the header is malformed (nothing else below is filled then).
  std::optional<Problem> malformed;
  std::vector<Region> regions;
  unsigned total_packages = 0;
  std::optional<FlashOrder> flash_order;  // types 'a' to 'e'
  WriteOrder write_order, write_order_top_swap;
  std::vector<Package> packages;  // every package slot the regions refer to that was found
  // Why the update would refuse an image whose header reads well (no packages, a package cut
  // short), before writing anything.
  std::optional<Problem> refusal;
};

// Needs the host pool (InstallHostPool) in place.
Inspection Inspect(const std::vector<uint8_t> &image);

// The status in UEFI's words ("EFI_INVALID_PARAMETER").
std::string StatusName(EFI_STATUS status);

}  // namespace pfat
