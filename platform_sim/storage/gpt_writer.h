// A GUID partition table written into a simulated disk: protective MBR, primary and backup
// headers and entry arrays, as a partitioning tool lays them out (128 entries of 128 bytes).
// For disks the simulator builds itself, such as the one around a host directory.
#pragma once

#include <vector>

#include "platform_sim/storage/partition_table.h"

namespace sim::storage {

// Writes the table; the partitions keep their numbers (entry index + 1, at most 128) and must
// lie in the usable blocks (from LBA 34 to 34 blocks before the end).
void WriteGpt(DiskBytes &disk, UINT32 blockSize, const EFI_GUID &diskGuid,
              const std::vector<Partition> &partitions);

}  // namespace sim::storage
