/*
 * Splits the first sector of a disk into its four slots and turns the used ones into partitions.
 * The two steps are separate so that the caller can look at the signature and the types before
 * choosing how to read the disk. The first bad slot refuses the table.
 */
#include "platform_sim/storage/mbr_table.h"

#include "platform_sim/storage/little_endian.h"

namespace sim::storage {

bool MbrSector::HasType(UINT8 type) const {
  for (const MbrEntry &e : entries)
    if (e.type == type) return true;
  return false;
}

bool ReadMbrSector(const DiskBytes &disk, MbrSector *out) {
  // Reads 512 bytes whatever the block size, since the record's offsets do not depend on it.
  uint8_t sector[512];
  if (!disk.Read(0, sector)) return false;
  out->hasBootSignature = sector[510] == 0x55 && sector[511] == 0xAA;
  out->diskSignature = Le32(sector + 440);
  for (size_t i = 0; i < 4; ++i) {
    // The slots start at 446, 462, 478 and 494 and end at 510, where the signature begins.
    const uint8_t *e = sector + 446 + 16 * i;
    out->entries[i] = MbrEntry{e[0], e[4], Le32(e + 8), Le32(e + 12)};
  }
  return true;
}

namespace {

// CHS, LBA and Linux extended partitions: containers of logical partitions.
constexpr UINT8 kExtendedTypes[] = {0x05, 0x0F, 0x85};

bool IsExtended(UINT8 type) {
  for (UINT8 t : kExtendedTypes)
    if (t == type) return true;
  return false;
}

}  // namespace

PartitionTableResult ReadMbr(const MbrSector &mbr, UINT64 blockCount) {
  PartitionTable table;
  table.scheme = PartitionScheme::Mbr;
  table.mbrSignature = mbr.diskSignature;
  std::vector<Partition> extended;  // checked with the others, but given no handle
  for (size_t i = 0; i < mbr.entries.size(); ++i) {
    const MbrEntry &e = mbr.entries[i];
    // Type 0 marks an unused slot; skipping it does not shift the numbers of later ones.
    if (e.type == 0) continue;
    const std::string which = "MBR: partition " + std::to_string(i + 1);
    if (e.status != 0 && e.status != 0x80)
      return {std::nullopt,
              which + " has the boot indicator " + std::to_string(e.status) + " (0 or 0x80 expected)"};
    // CheckPartitionBounds subtracts 1 from start plus count and needs a count of at least 1.
    if (e.blockCount == 0) return {std::nullopt, which + " is empty"};
    Partition p;
    p.number = static_cast<UINT32>(i + 1);
    p.startLba = e.startLba;
    p.blockCount = e.blockCount;
    p.mbrType = e.type;
    p.bootable = e.status == 0x80;
    if (IsExtended(e.type)) {
      extended.push_back(p);
      table.warnings.push_back(which + " is an extended partition: its logical partitions are not read");
      continue;
    }
    table.partitions.push_back(p);
  }
  // Block 0 holds the MBR itself.
  std::vector<Partition> all = table.partitions;
  // Extended partitions join only this temporary list, so an overlap with one is still caught
  // while table.partitions leaves them out.
  all.insert(all.end(), extended.begin(), extended.end());
  if (std::string bounds = CheckPartitionBounds(all, 1, blockCount - 1); !bounds.empty())
    return {std::nullopt, "MBR: " + bounds};
  return {std::move(table), {}};
}

}  // namespace sim::storage
