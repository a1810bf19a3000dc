// The GUID partition table: the header at LBA 1 (or its backup at the last LBA) and its entry
// array, each checked by CRC32 and against the disk's size before an entry is believed.
#pragma once

#include "platform_sim/storage/partition_table.h"

namespace sim::storage {

inline constexpr UINT64 kGptSignature = 0x5452415020494645ULL;  // "EFI PART"
inline constexpr UINT32 kGptHeaderSize = 92;
inline constexpr UINT32 kGptEntrySize = 128;
// No real table comes near this; it bounds what a damaged header can make us read.
inline constexpr UINT64 kMaxGptEntryArrayBytes = 1 << 20;

// The table of a disk with a protective MBR.
PartitionTableResult ReadGpt(const DiskBytes &disk, UINT32 blockSize);

}  // namespace sim::storage
