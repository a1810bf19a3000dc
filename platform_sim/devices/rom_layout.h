// The platform's ROM layout as the firmware build provides it: the areas of the flash part
// with their attributes, as a HOB-shaped block (configuration table or GUID HOB) or as the
// ROM layout file's freeform section.
#pragma once

#include <vector>

#include "firmware_support/uefi/base.h"

namespace sim {

inline constexpr EFI_GUID kRomLayoutGuid =
    FW_GUID(0x00781CA1, 0x5DE3, 0x405F, 0xAB, 0xB8, 0x37, 0x9C, 0x3C, 0x07, 0x69, 0x84);
inline constexpr EFI_GUID kRomLayoutFileGuid =
    FW_GUID(0xC91C3C17, 0xFC74, 0x46E5, 0xBD, 0xBE, 0x6F, 0x48, 0x6A, 0x5A, 0x9F, 0x3C);
inline constexpr UINT32 kRomAreaTrustedAttribute = 0x200;

struct RomAreaSpec {
  EFI_GUID name{};
  UINT64 base = 0;
  UINT32 size = 0;
  UINT32 attributes = 0;
};

// The whole block: 40-byte header (HOB header, GUID, UINT32 version, entry size, stride, 0)
// then one record per area (UINT32 offset of the record, UINT32 0, the area of entrySize bytes).
std::vector<UINT8> BuildRomLayoutBlock(const std::vector<RomAreaSpec> &areas, UINT32 entrySize = 40,
                                       UINT32 stride = 48);
// What follows the 24-byte GUID HOB header in that block (for HobBuilder::AddGuidHob).
std::vector<UINT8> RomLayoutHobData(const std::vector<RomAreaSpec> &areas, UINT32 entrySize = 40,
                                    UINT32 stride = 48);
// The ROM layout file's section contents: subtype GUID, "ROML", UINT32, entry size, count, areas.
std::vector<UINT8> BuildRomLayoutSection(const std::vector<RomAreaSpec> &areas, UINT32 entrySize = 40,
                                         UINT32 signature = 0x4C4D4F52);

}  // namespace sim
