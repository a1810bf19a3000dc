/*
 * Turns the raw bytes of a disk into a checked list of partitions, trying the copy of the table at
 * LBA 1 and then the one at the last LBA. For each copy the header is checked first, because its
 * fields decide where the entry array lies, how much memory to take for it and which blocks
 * partitions may use. The array is then read, its checksum compared and its used slots decoded. A
 * failure in either step drops that copy as a whole and leaves the reason in a string, so a result
 * never mixes the two copies.
 */
#include "platform_sim/storage/gpt_table.h"

#include <vector>

#include "platform_sim/boot/misc_services.h"
#include "platform_sim/storage/little_endian.h"

namespace sim::storage {
namespace {

// Holds the fields later steps need, filled in declaration order by the aggregate initialiser in
// ReadHeader; reordering the members would silently swap values of the same type.
struct GptHeader {
  UINT64 myLba, alternateLba, firstUsable, lastUsable, entryLba;
  UINT32 entryCount, entrySize, entryArrayCrc;
  EFI_GUID diskGuid;
};

std::string Hex(UINT64 v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// The header at `lba`, checked on its own and against the disk; `error` says why not.
std::optional<GptHeader> ReadHeader(const DiskBytes &disk, UINT32 blockSize, UINT64 lba, std::string *error) {
  // The subtraction needs at least one whole block; ReadPartitionTable has already insisted on two
  // and on a nonzero block size.
  const UINT64 lastLba = disk.Size() / blockSize - 1;
  std::vector<uint8_t> block(blockSize);
  if (!disk.Read(lba * blockSize, block)) {
    *error = "header at LBA " + std::to_string(lba) + " is past the end of the disk";
    return std::nullopt;
  }
  const uint8_t *h = block.data();
  if (Le64(h) != kGptSignature) {
    *error = "no \"EFI PART\" signature at LBA " + std::to_string(lba);
    return std::nullopt;
  }
  // The size is bounded before the checksum uses it as a length: the upper limit keeps the CRC
  // inside the one block read, the lower one guarantees that the fields decoded below are covered.
  const UINT32 headerSize = Le32(h + 12);
  if (headerSize < kGptHeaderSize || headerSize > blockSize) {
    *error = "header size " + std::to_string(headerSize) + " is outside 92.." + std::to_string(blockSize);
    return std::nullopt;
  }
  const UINT32 storedCrc = Le32(h + 16);
  // The checksum is defined over a header whose own CRC field is zero, so the stored value is
  // saved first and then cleared in the local copy.
  PutLe32(block.data() + 16, 0);
  const UINT32 crc = UefiCrc32(h, headerSize);
  if (crc != storedCrc) {
    *error = "header CRC32 " + Hex(storedCrc) + " does not match its bytes (" + Hex(crc) + ")";
    return std::nullopt;
  }
  GptHeader g{Le64(h + 24), Le64(h + 32), Le64(h + 40), Le64(h + 48),  Le64(h + 72),
              Le32(h + 80), Le32(h + 84), Le32(h + 88), LeGuid(h + 56)};
  // A header names its own position, so a backup header copied to LBA 1 is refused even though its
  // checksum matches.
  if (g.myLba != lba) {
    *error = "header at LBA " + std::to_string(lba) + " says it is at LBA " + std::to_string(g.myLba);
    return std::nullopt;
  }
  if (g.firstUsable > g.lastUsable || g.lastUsable > lastLba || g.firstUsable < 2) {
    *error = "usable blocks " + std::to_string(g.firstUsable) + ".." + std::to_string(g.lastUsable) +
             " do not fit a disk of " + std::to_string(lastLba + 1) + " blocks";
    return std::nullopt;
  }
  // Clearing the lowest set bit leaves zero only for a power of two: 128, 256 and 512 pass, 192
  // does not.
  if (g.entrySize < kGptEntrySize || (g.entrySize & (g.entrySize - 1)) != 0) {
    *error = "partition entry size " + std::to_string(g.entrySize) + " is not 128 times a power of two";
    return std::nullopt;
  }
  // Widening the count first keeps the product of two 32-bit values from wrapping, so the limit is
  // tested on the true size. With 128-byte entries it admits up to 8192 of them.
  const UINT64 arrayBytes = static_cast<UINT64>(g.entryCount) * g.entrySize;
  if (arrayBytes > kMaxGptEntryArrayBytes) {
    *error = std::to_string(g.entryCount) + " partition entries of " + std::to_string(g.entrySize) +
             " bytes are more than a table holds";
    return std::nullopt;
  }
  // Rounds up to whole blocks: 128 entries of 128 bytes are 16384 bytes, or 32 blocks of 512.
  // Starting at LBA 2 they end before LBA 34, so a first usable block of 34 is accepted and 33 is
  // not.
  const UINT64 arrayBlocks = (arrayBytes + blockSize - 1) / blockSize;
  const UINT64 arrayEnd = g.entryLba + arrayBlocks;  // one past
  const bool insideDisk = g.entryLba >= 2 && g.entryLba <= lastLba && arrayEnd <= lastLba + 1;
  const bool clearOfUsable = arrayEnd <= g.firstUsable || g.entryLba > g.lastUsable;
  if (!insideDisk || !clearOfUsable) {
    *error = "partition entry array at LBA " + std::to_string(g.entryLba) + " (" +
             std::to_string(arrayBlocks) + " blocks) is outside the disk or inside the usable blocks";
    return std::nullopt;
  }
  return g;
}

// The entries of a checked header; `error` when the array's CRC32 or an entry is wrong.
std::optional<std::vector<Partition>> ReadEntries(const DiskBytes &disk, UINT32 blockSize, const GptHeader &g,
                                                  std::string *error) {
  std::vector<uint8_t> array(static_cast<size_t>(g.entryCount) * g.entrySize);
  if (!disk.Read(g.entryLba * blockSize, array)) {
    *error = "partition entry array is past the end of the disk";
    return std::nullopt;
  }
  const UINT32 crc = UefiCrc32(array.data(), array.size());
  if (crc != g.entryArrayCrc) {
    *error = "partition entry array CRC32 " + Hex(g.entryArrayCrc) + " does not match its bytes (" +
             Hex(crc) + ")";
    return std::nullopt;
  }
  std::vector<Partition> partitions;
  for (UINT32 i = 0; i < g.entryCount; ++i) {
    // Steps by the size the header gives, so larger entries work and their bytes past the first
    // 128 are ignored.
    const uint8_t *e = array.data() + static_cast<size_t>(i) * g.entrySize;
    Partition p;
    p.typeGuid = LeGuid(e);
    // A zero type marks an unused slot. Numbers follow the slot, not the count of used ones: with
    // slots 0 and 2 in use the partitions are 1 and 3.
    if (p.typeGuid == EFI_GUID{}) continue;
    p.number = i + 1;
    p.uniqueGuid = LeGuid(e + 16);
    const UINT64 first = Le64(e + 32), last = Le64(e + 40);
    if (last < first) {
      *error = "partition " + std::to_string(p.number) + " ends (LBA " + std::to_string(last) +
               ") before it starts (LBA " + std::to_string(first) + ")";
      return std::nullopt;
    }
    p.startLba = first;
    // Both ends are inclusive on disk, so 2048..4095 is 2048 blocks.
    p.blockCount = last - first + 1;
    p.attributes = Le64(e + 48);
    // The name field is 36 UTF-16 units and has no terminator when full, so the loop needs both
    // stops.
    for (size_t c = 0; c < 36; ++c) {
      const char16_t ch = Le16(e + 56 + 2 * c);
      if (ch == 0) break;
      p.name.push_back(ch);
    }
    partitions.push_back(p);
  }
  // One partition out of range or overlapping another refuses the whole copy, which lets ReadGpt
  // go on to the backup.
  if (std::string bounds = CheckPartitionBounds(partitions, g.firstUsable, g.lastUsable); !bounds.empty()) {
    *error = bounds;
    return std::nullopt;
  }
  return partitions;
}

// On failure the result has no table and the reason is in `error` alone; ReadGpt puts the message
// together.
PartitionTableResult FromHeader(const DiskBytes &disk, UINT32 blockSize, const GptHeader &g,
                                std::string *error) {
  auto partitions = ReadEntries(disk, blockSize, g, error);
  if (!partitions) return {};
  PartitionTable table;
  table.scheme = PartitionScheme::Gpt;
  table.diskGuid = g.diskGuid;
  table.partitions = std::move(*partitions);
  return {std::move(table), {}};
}

}  // namespace

PartitionTableResult ReadGpt(const DiskBytes &disk, UINT32 blockSize) {
  const UINT64 lastLba = disk.Size() / blockSize - 1;
  std::string primaryError;
  // Either step may fill primaryError, and it is kept for the warning or the final message below.
  if (auto primary = ReadHeader(disk, blockSize, 1, &primaryError)) {
    PartitionTableResult result = FromHeader(disk, blockSize, *primary, &primaryError);
    if (result.table) return result;
  }
  // A partition driver falls back on the backup copy at the end of the disk.
  std::string backupError;
  if (auto backup = ReadHeader(disk, blockSize, lastLba, &backupError)) {
    PartitionTableResult result = FromHeader(disk, blockSize, *backup, &backupError);
    if (result.table) {
      result.table->warnings.push_back("GPT: primary table refused (" + primaryError +
                                       "); the backup is used");
      return result;
    }
  }
  return {std::nullopt, "GPT: " + primaryError + "; backup: " + backupError};
}

}  // namespace sim::storage
