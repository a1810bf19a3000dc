// The boot sector of a FAT volume (BIOS parameter block): whether a volume is FAT at all, and
// its geometry with every region checked to lie inside the volume.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "firmware_support/uefi/base.h"
#include "platform_sim/storage/disk_bytes.h"

namespace sim::storage {

enum class FatType { Fat12 = 12, Fat16 = 16, Fat32 = 32 };

struct FatGeometry {
  FatType type = FatType::Fat12;
  UINT32 bytesPerSector = 0;
  UINT32 sectorsPerCluster = 0;
  UINT32 clusterBytes = 0;
  UINT32 clusterCount = 0;  // data clusters, numbered 2 .. clusterCount + 1
  UINT64 volumeBytes = 0;   // what the boot sector claims (no more than the partition)
  UINT64 fatOffset = 0;     // of the FAT in use
  UINT64 fatBytes = 0;
  UINT64 rootOffset = 0;  // FAT12/16: the fixed root directory
  UINT32 rootEntryCount = 0;
  UINT32 rootCluster = 0;  // FAT32
  UINT64 dataOffset = 0;   // cluster 2
  UINT32 volumeSerial = 0;

  UINT32 EndOfChainMin() const;  // chain values from here on end a chain
  UINT32 BadCluster() const;
  UINT64 ClusterOffset(UINT32 cluster) const {
    return dataOffset + static_cast<UINT64>(cluster - 2) * clusterBytes;
  }
};

struct FatBootSectorResult {
  // EFI_SUCCESS; EFI_UNSUPPORTED: not a FAT volume; EFI_VOLUME_CORRUPTED: a FAT boot sector whose
  // geometry does not hold.
  EFI_STATUS status = EFI_UNSUPPORTED;
  std::string reason;
  FatGeometry geometry;
};

// The boot sector (the first 512 bytes of `sector`) of a volume of `volumeSize` bytes.
FatBootSectorResult ReadFatBootSector(std::span<const uint8_t> sector, UINT64 volumeSize);

// A boot sector at `offset` of the disk carries a BIOS parameter block (the volume may still be
// damaged); an MBR does not.
bool LooksLikeFatBootSector(const DiskBytes &disk, UINT64 offset);

}  // namespace sim::storage
