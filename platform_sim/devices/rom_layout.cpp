/*
 * Serialises a list of flash areas into two binary forms: a block of records with a header, and a
 * flat section. Both write each area through the same helper and fill in zeroed buffers, so bytes
 * not written stay 0. Both also accept sizes too small for a full area: they write into a larger
 * buffer, then cut it to the size asked for.
 */
#include "platform_sim/devices/rom_layout.h"

#include <cstring>

namespace sim {
namespace {

template <typename T>
void Put(std::vector<UINT8> &bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Writes 40 bytes' worth of layout, leaving the gaps at 24 and 32 untouched; the caller must have
// that much room at `at`.
void PutArea(std::vector<UINT8> &bytes, size_t at, const RomAreaSpec &area) {
  std::memcpy(bytes.data() + at, &area.name, sizeof area.name);
  Put<UINT64>(bytes, at + 16, area.base);
  Put<UINT32>(bytes, at + 28, area.size);
  Put<UINT32>(bytes, at + 36, area.attributes);
}

}  // namespace

std::vector<UINT8> BuildRomLayoutBlock(const std::vector<RomAreaSpec> &areas, UINT32 entrySize,
                                       UINT32 stride) {
  // Two areas with the default stride give 40 + 2 * 48 = 136 bytes.
  size_t total = 40 + areas.size() * stride;
  std::vector<UINT8> block(total + 8, 0);  // room for the last record's area when the stride is short
  block.resize(total);
  Put<UINT16>(block, 0, 4);
  Put<UINT16>(block, 2, static_cast<UINT16>(total));
  std::memcpy(block.data() + 8, &kRomLayoutGuid, sizeof kRomLayoutGuid);
  Put<UINT32>(block, 24, 1);
  Put<UINT32>(block, 28, entrySize);
  Put<UINT32>(block, 32, stride);
  for (size_t k = 0; k < areas.size(); ++k) {
    size_t record = 40 + k * stride;
    // With one area and stride 16, total is 56 but the record needs 40 + 48 = 88 bytes, so the
    // block grows here and is cut back to 56 after the loop.
    if (record + 8 + 40 > block.size()) block.resize(record + 8 + 40);
    Put<UINT32>(block, record, static_cast<UINT32>(record));
    PutArea(block, record + 8, areas[k]);
  }
  block.resize(total);
  return block;
}

std::vector<UINT8> RomLayoutHobData(const std::vector<RomAreaSpec> &areas, UINT32 entrySize, UINT32 stride) {
  std::vector<UINT8> block = BuildRomLayoutBlock(areas, entrySize, stride);
  // Record offsets still count from the start of the whole block: the first stays 40 though its
  // record now sits at 16.
  return std::vector<UINT8>(block.begin() + 24, block.end());
}

std::vector<UINT8> BuildRomLayoutSection(const std::vector<RomAreaSpec> &areas, UINT32 entrySize,
                                         UINT32 signature) {
  size_t areaBytes = entrySize < 40 ? 40 : entrySize;
  std::vector<UINT8> section(32 + areas.size() * entrySize + areaBytes, 0);
  std::memcpy(section.data(), &kRomLayoutFileGuid, sizeof kRomLayoutFileGuid);
  Put<UINT32>(section, 16, signature);
  Put<UINT32>(section, 20, 1);
  Put<UINT32>(section, 24, entrySize);
  Put<UINT32>(section, 28, static_cast<UINT32>(areas.size()));
  for (size_t k = 0; k < areas.size(); ++k) PutArea(section, 32 + k * entrySize, areas[k]);
  section.resize(32 + areas.size() * entrySize);
  return section;
}

}  // namespace sim
