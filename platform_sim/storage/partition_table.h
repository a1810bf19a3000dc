// The partition table of a disk as a firmware's partition driver finds it: GPT (behind a
// protective MBR; the backup header when the primary one is damaged), MBR primary partitions,
// or none. Every field is checked against the disk before it is used; a table that cannot be
// trusted is refused with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "platform_sim/storage/disk_bytes.h"

namespace sim::storage {

enum class PartitionScheme { None, Mbr, Gpt };

// Values of the hard-drive device-path node.
inline constexpr UINT8 kHardDriveMbrTypePcAt = 1;
inline constexpr UINT8 kHardDriveMbrTypeGpt = 2;
inline constexpr UINT8 kHardDriveSignatureMbr = 1;
inline constexpr UINT8 kHardDriveSignatureGuid = 2;

inline constexpr EFI_GUID kEfiSystemPartitionType =
    FW_GUID(0xC12A7328, 0xF81F, 0x11D2, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B);
inline constexpr UINT8 kMbrEfiSystemPartition = 0xEF;
inline constexpr UINT8 kMbrProtectiveGpt = 0xEE;

struct Partition {
  UINT32 number = 0;  // 1-based: the GPT entry index or the MBR slot, as the hard-drive node holds it
  UINT64 startLba = 0;
  UINT64 blockCount = 0;
  // GPT
  EFI_GUID typeGuid{};
  EFI_GUID uniqueGuid{};
  UINT64 attributes = 0;
  std::u16string name;
  // MBR
  UINT8 mbrType = 0;
  bool bootable = false;

  bool IsEfiSystemPartition() const;
  // The hard-drive node's signature field: the unique partition GUID, or the MBR disk signature.
  void Signature(PartitionScheme scheme, UINT32 mbrSignature, UINT8 (&out)[16]) const;
};

struct PartitionTable {
  PartitionScheme scheme = PartitionScheme::None;
  EFI_GUID diskGuid{};                // GPT
  UINT32 mbrSignature = 0;            // MBR: the disk signature at byte 440
  std::vector<Partition> partitions;  // in entry order
  // Problems the table survives, such as a damaged primary GPT header with a sound backup.
  std::vector<std::string> warnings;
};

struct PartitionTableResult {
  std::optional<PartitionTable> table;
  std::string error;  // why the table was refused
};

// Reads the table of `disk` with `blockSize`-byte blocks (a power of two from 512).
PartitionTableResult ReadPartitionTable(const DiskBytes &disk, UINT32 blockSize);

// The same checks on a table already split out: bounds, order and overlap of the partitions
// against the usable blocks [firstUsable, lastUsable]; empty when they hold.
std::string CheckPartitionBounds(const std::vector<Partition> &partitions, UINT64 firstUsable,
                                 UINT64 lastUsable);

}  // namespace sim::storage
