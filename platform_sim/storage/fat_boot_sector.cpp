/*
 * Turns raw boot sector bytes into a FatGeometry in two stages. A shared signature test first
 * decides whether the sector is FAT at all, which separates "unsupported" from "corrupted". The
 * geometry is then derived step by step, each check guarding the arithmetic after it, so the order
 * of the steps matters. The results are byte offsets relative to the start of the volume, not of
 * the disk.
 */
#include "platform_sim/storage/fat_boot_sector.h"

#include "platform_sim/storage/little_endian.h"

namespace sim::storage {
namespace {

// Clearing the lowest set bit leaves nothing when only one was set: 512 & 511 is 0, while 768 &
// 767 is 512. Zero would pass that test too, so it is refused first.
bool PowerOfTwo(UINT32 v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// The fields that say "FAT", without which a volume is someone else's.
bool HasParameterBlock(const uint8_t *s) {
  const bool jump = s[0] == 0xEB || s[0] == 0xE9;
  const UINT32 bytesPerSector = Le16(s + 11);
  // The nonzero sector and cluster sizes required here are later used as divisors without another
  // check.
  return jump && s[510] == 0x55 && s[511] == 0xAA && PowerOfTwo(bytesPerSector) && bytesPerSector >= 512 &&
         bytesPerSector <= 4096 && PowerOfTwo(s[13]) && Le16(s + 14) != 0 && s[16] != 0;
}

FatBootSectorResult Corrupted(std::string reason) {
  return {EFI_VOLUME_CORRUPTED, "FAT: " + std::move(reason), {}};
}

}  // namespace

UINT32 FatGeometry::EndOfChainMin() const {
  return type == FatType::Fat12 ? 0xFF8 : type == FatType::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
}
UINT32 FatGeometry::BadCluster() const {
  return type == FatType::Fat12 ? 0xFF7 : type == FatType::Fat16 ? 0xFFF7 : 0x0FFFFFF7;
}

bool LooksLikeFatBootSector(const DiskBytes &disk, UINT64 offset) {
  uint8_t sector[512];
  return disk.Read(offset, sector) && HasParameterBlock(sector);
}

FatBootSectorResult ReadFatBootSector(std::span<const uint8_t> sector, UINT64 volumeSize) {
  if (sector.size() < 512 || volumeSize < 512 || !HasParameterBlock(sector.data()))
    return {EFI_UNSUPPORTED, "no FAT boot sector", {}};
  const uint8_t *s = sector.data();
  FatGeometry g;
  g.bytesPerSector = Le16(s + 11);
  g.sectorsPerCluster = s[13];
  // At most 4096 * 128, so the product fits 32 bits before the limit is applied.
  g.clusterBytes = g.bytesPerSector * g.sectorsPerCluster;
  if (g.clusterBytes > 64 * 1024)
    return Corrupted("clusters of " + std::to_string(g.clusterBytes) + " bytes");
  const UINT64 reserved = Le16(s + 14);
  const UINT32 fatCount = s[16];
  g.rootEntryCount = Le16(s + 17);
  const UINT64 totalSectors = Le16(s + 19) != 0 ? Le16(s + 19) : Le32(s + 32);
  const UINT16 fatSectors16 = Le16(s + 22);
  const UINT64 fatSectors = fatSectors16 != 0 ? fatSectors16 : Le32(s + 36);
  if (fatSectors == 0) return Corrupted("the FAT has no sectors");
  g.volumeBytes = totalSectors * g.bytesPerSector;
  if (g.volumeBytes > volumeSize)
    return Corrupted("the boot sector claims " + std::to_string(g.volumeBytes) +
                     " bytes, the partition holds " + std::to_string(volumeSize));
  const UINT64 rootSectors = (g.rootEntryCount * 32ULL + g.bytesPerSector - 1) / g.bytesPerSector;
  const UINT64 metaSectors = reserved + fatCount * fatSectors + rootSectors;
  // Also keeps the unsigned subtraction below from wrapping.
  if (metaSectors >= totalSectors)
    return Corrupted("reserved sectors, FATs and root directory (" + std::to_string(metaSectors) +
                     " sectors) fill the whole volume of " + std::to_string(totalSectors));
  const UINT64 clusters = (totalSectors - metaSectors) / g.sectorsPerCluster;
  // The upper bound keeps the highest cluster number, clusters + 1, at 0x0FFFFFF6, just below the
  // bad-cluster mark.
  if (clusters == 0 || clusters > 0x0FFFFFF5) return Corrupted(std::to_string(clusters) + " data clusters");
  g.clusterCount = static_cast<UINT32>(clusters);
  // The type follows from the cluster count alone.
  g.type = clusters < 4085 ? FatType::Fat12 : clusters < 65525 ? FatType::Fat16 : FatType::Fat32;
  g.fatBytes = fatSectors * g.bytesPerSector;
  g.fatOffset = reserved * g.bytesPerSector;
  const UINT64 entriesNeeded = clusters + 2;
  // Two FAT12 entries share three bytes, rounded up: 2001 clusters need 2003 entries, so 3005
  // bytes. FatVolume::Next relies on this check to stay inside the FAT.
  const UINT64 fatBytesNeeded = g.type == FatType::Fat12   ? (entriesNeeded * 3 + 1) / 2
                                : g.type == FatType::Fat16 ? entriesNeeded * 2
                                                           : entriesNeeded * 4;
  if (fatBytesNeeded > g.fatBytes)
    return Corrupted("a FAT of " + std::to_string(g.fatBytes) + " bytes cannot hold " +
                     std::to_string(clusters) + " clusters");
  g.rootOffset = (reserved + fatCount * fatSectors) * g.bytesPerSector;
  g.dataOffset = metaSectors * g.bytesPerSector;
  if (g.type == FatType::Fat32) {
    if (g.rootEntryCount != 0 || fatSectors16 != 0)
      return Corrupted("a FAT32 volume with a fixed root directory or a 16-bit FAT size");
    const UINT16 extFlags = Le16(s + 40);
    // With two FATs and active number 1, fatOffset moves on by one fatBytes. With mirroring on,
    // the first copy is used.
    if ((extFlags & 0x80) != 0) {  // mirroring off: one FAT is active
      const UINT32 active = extFlags & 0x0F;
      if (active >= fatCount)
        return Corrupted("active FAT " + std::to_string(active) + " of " + std::to_string(fatCount));
      g.fatOffset += active * g.fatBytes;
    }
    g.rootCluster = Le32(s + 44);
    if (g.rootCluster < 2 || g.rootCluster > clusters + 1)
      return Corrupted("root directory cluster " + std::to_string(g.rootCluster) + " is not a data cluster");
    g.volumeSerial = Le32(s + 67);
  } else {
    if (g.rootEntryCount == 0) return Corrupted("a FAT12/16 volume without root directory entries");
    g.volumeSerial = Le32(s + 39);
  }
  return {EFI_SUCCESS, {}, g};
}

}  // namespace sim::storage
