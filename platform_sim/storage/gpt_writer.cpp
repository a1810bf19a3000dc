/*
 * Lays out an empty-to-full partition table from a list of partitions and writes it to both ends
 * of a disk. The entry array is built first because its checksum goes into both headers, and each
 * header is then sealed with a checksum of its own. The two headers differ only in their own
 * position, the other's position and the array they point to.
 */
#include "platform_sim/storage/gpt_writer.h"

#include "platform_sim/boot/misc_services.h"
#include "platform_sim/storage/gpt_table.h"
#include "platform_sim/storage/little_endian.h"

namespace sim::storage {
namespace {

constexpr UINT32 kEntryCount = 128;

std::vector<uint8_t> Header(UINT32 blockSize, UINT64 myLba, UINT64 alternateLba, UINT64 firstUsable,
                            UINT64 lastUsable, const EFI_GUID &diskGuid, UINT64 entryLba, UINT32 entryCrc) {
  std::vector<uint8_t> block(blockSize, 0);
  uint8_t *h = block.data();
  PutLe64(h, kGptSignature);
  PutLe32(h + 8, 0x00010000);
  PutLe32(h + 12, kGptHeaderSize);
  PutLe64(h + 24, myLba);
  PutLe64(h + 32, alternateLba);
  PutLe64(h + 40, firstUsable);
  PutLe64(h + 48, lastUsable);
  std::memcpy(h + 56, &diskGuid, sizeof diskGuid);
  PutLe64(h + 72, entryLba);
  PutLe32(h + 80, kEntryCount);
  PutLe32(h + 84, kGptEntrySize);
  PutLe32(h + 88, entryCrc);
  // Must come last: it covers the fields set above, and the CRC field itself has to be still zero
  // while it is computed.
  PutLe32(h + 16, UefiCrc32(h, kGptHeaderSize));
  return block;
}

}  // namespace

void WriteGpt(DiskBytes &disk, UINT32 blockSize, const EFI_GUID &diskGuid,
              const std::vector<Partition> &partitions) {
  const UINT64 lastLba = disk.Size() / blockSize - 1;
  // With 512-byte blocks the array takes 32 blocks. On a disk of 2048 blocks the usable range is
  // 34..2014, the backup array fills 2015..2046 and the backup header sits at 2047.
  const UINT64 arrayBlocks = (kEntryCount * kGptEntrySize + blockSize - 1) / blockSize;
  const UINT64 firstUsable = 2 + arrayBlocks;
  const UINT64 lastUsable = lastLba - 1 - arrayBlocks;

  std::vector<uint8_t> mbr(blockSize, 0);
  uint8_t *e = mbr.data() + 446;
  e[1] = 0x00, e[2] = 0x02, e[3] = 0x00;  // CHS of LBA 1
  e[4] = kMbrProtectiveGpt;
  e[5] = e[6] = e[7] = 0xFF;
  PutLe32(e + 8, 1);
  // The MBR field has 32 bits, so a larger disk is given the highest value instead of a truncated
  // one.
  PutLe32(e + 12, lastLba > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<UINT32>(lastLba));
  mbr[510] = 0x55, mbr[511] = 0xAA;

  std::vector<uint8_t> entries(arrayBlocks * blockSize, 0);
  for (const Partition &p : partitions) {
    // A number outside the array would index past the buffer, so such a partition is left out.
    if (p.number == 0 || p.number > kEntryCount) continue;
    uint8_t *entry = entries.data() + (p.number - 1) * kGptEntrySize;
    std::memcpy(entry, &p.typeGuid, 16);
    std::memcpy(entry + 16, &p.uniqueGuid, 16);
    PutLe64(entry + 32, p.startLba);
    PutLe64(entry + 40, p.startLba + p.blockCount - 1);
    PutLe64(entry + 48, p.attributes);
    for (size_t c = 0; c < p.name.size() && c < 36; ++c) PutLe16(entry + 56 + 2 * c, p.name[c]);
  }
  // Covers the entries only, not padding up to the block's end, to match what ReadEntries sums.
  const UINT32 entryCrc = UefiCrc32(entries.data(), kEntryCount * kGptEntrySize);
  const UINT64 backupArrayLba = lastLba - arrayBlocks;

  disk.Write(0, std::move(mbr));
  disk.Write(blockSize, Header(blockSize, 1, lastLba, firstUsable, lastUsable, diskGuid, 2, entryCrc));
  // This write passes a copy; the next one may give the buffer away because nothing uses it
  // afterwards.
  disk.Write(2ULL * blockSize, entries);
  disk.Write(backupArrayLba * blockSize, std::move(entries));
  disk.Write(lastLba * blockSize,
             Header(blockSize, lastLba, 1, firstUsable, lastUsable, diskGuid, backupArrayLba, entryCrc));
}

}  // namespace sim::storage
