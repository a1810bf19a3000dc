// The disk images of the disk image fuzz target, written sparsely so that a FAT32 volume
// (32 MiB at least) fits in a fuzz input: the disk's size, then the runs of bytes that are not
// zero. Everything else of the disk reads as zero.
//   u32 blocks (of 512 bytes), then runs of: u32 first block, u16 length, length bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform_sim/storage/disk_bytes.h"

namespace disk_fuzz {

// Disks larger than this are cut to it.
inline constexpr uint64_t kMaxDiskBlocks = 80 * 2048;  // 80 MiB

// The disk an input stands for (runs past the disk or the input are cut; a later run wins over
// an earlier one where they meet).
sim::storage::DiskBytes DiskFromInput(const uint8_t *data, size_t size);

// The input of a disk image: its non-zero 512-byte blocks as runs.
std::vector<uint8_t> InputFromDisk(const std::vector<uint8_t> &image);

}  // namespace disk_fuzz
