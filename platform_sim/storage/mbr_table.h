// The master boot record at LBA 0: its four primary entries and the disk signature.
#pragma once

#include <array>

#include "platform_sim/storage/partition_table.h"

namespace sim::storage {

struct MbrEntry {
  UINT8 status = 0;
  UINT8 type = 0;
  UINT32 startLba = 0;
  UINT32 blockCount = 0;
};

struct MbrSector {
  bool hasBootSignature = false;  // 0x55, 0xAA at byte 510
  UINT32 diskSignature = 0;
  std::array<MbrEntry, 4> entries{};
  bool HasType(UINT8 type) const;
};

// The first 512 bytes of the disk split into fields (false when the disk is shorter).
bool ReadMbrSector(const DiskBytes &disk, MbrSector *out);

// The primary partitions of the MBR, checked against a disk of `blockCount` blocks.
// Extended partitions are checked but not followed: neither they nor their logical partitions
// get handles (a warning says so).
PartitionTableResult ReadMbr(const MbrSector &mbr, UINT64 blockCount);

}  // namespace sim::storage
