/*
 * Decides how a disk is partitioned and hands it to the matching reader, and supplies the range
 * and overlap check that both readers share. The geometry is tested first because the readers
 * divide by the block size and subtract from the block count without checking again. Errors travel
 * back as text beside an absent table.
 */
#include "platform_sim/storage/partition_table.h"

#include <algorithm>
#include <cstring>

#include "platform_sim/storage/fat_boot_sector.h"
#include "platform_sim/storage/gpt_table.h"
#include "platform_sim/storage/mbr_table.h"

namespace sim::storage {

bool Partition::IsEfiSystemPartition() const {
  return typeGuid == kEfiSystemPartitionType || mbrType == kMbrEfiSystemPartition;
}

// An MBR signature fills the first 4 of the 16 bytes and the rest stay zero; a GUID fills them
// all.
void Partition::Signature(PartitionScheme scheme, UINT32 mbrSignature, UINT8 (&out)[16]) const {
  std::memset(out, 0, sizeof out);
  if (scheme == PartitionScheme::Gpt)
    std::memcpy(out, &uniqueGuid, sizeof uniqueGuid);
  else
    std::memcpy(out, &mbrSignature, sizeof mbrSignature);
}

std::string CheckPartitionBounds(const std::vector<Partition> &partitions, UINT64 firstUsable,
                                 UINT64 lastUsable) {
  for (const Partition &p : partitions) {
    const UINT64 last =
        p.startLba + p.blockCount - 1;  // blockCount >= 1, start + count within 2^64 checked below
    if (p.startLba < firstUsable || p.blockCount > lastUsable - firstUsable + 1 || p.startLba > lastUsable ||
        last > lastUsable)
      return "partition " + std::to_string(p.number) + " (LBA " + std::to_string(p.startLba) + ", " +
             std::to_string(p.blockCount) + " blocks) lies outside the usable blocks " +
             std::to_string(firstUsable) + ".." + std::to_string(lastUsable);
  }
  // Sorts pointers so that the caller's order is kept. Once sorted by start, comparing neighbours
  // finds any overlap: after 34..99, a start at 99 collides and one at 100 does not.
  std::vector<const Partition *> byStart;
  for (const Partition &p : partitions) byStart.push_back(&p);
  std::sort(byStart.begin(), byStart.end(), [](auto *a, auto *b) { return a->startLba < b->startLba; });
  for (size_t i = 1; i < byStart.size(); ++i) {
    const Partition &before = *byStart[i - 1], &after = *byStart[i];
    if (after.startLba <= before.startLba + before.blockCount - 1)
      return "partitions " + std::to_string(before.number) + " and " + std::to_string(after.number) +
             " overlap";
  }
  return {};
}

PartitionTableResult ReadPartitionTable(const DiskBytes &disk, UINT32 blockSize) {
  if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0)
    return {std::nullopt, "block size " + std::to_string(blockSize) + " is not a power of two from 512"};
  if (disk.Size() % blockSize != 0 || disk.Size() / blockSize < 2)
    return {std::nullopt, "a disk of " + std::to_string(disk.Size()) + " bytes is not a whole number of " +
                              std::to_string(blockSize) + "-byte blocks (two at least)"};
  MbrSector mbr;
  // The result can be ignored: the size check above guarantees at least 1024 bytes.
  ReadMbrSector(disk, &mbr);
  // Tested before the boot sector check, so a protective entry settles the matter whatever the
  // rest of the sector looks like.
  if (mbr.hasBootSignature && mbr.HasType(kMbrProtectiveGpt)) return ReadGpt(disk, blockSize);
  // A volume written over the whole disk (a "superfloppy") has a boot sector, not an MBR.
  if (!mbr.hasBootSignature || LooksLikeFatBootSector(disk, 0)) return {PartitionTable{}, {}};
  return ReadMbr(mbr, disk.Size() / blockSize);
}

}  // namespace sim::storage
