// Disks of the simulated platform, as its disk, partition and FAT drivers would leave them:
// a handle with Block I/O and the device path for the whole disk, one per partition (logical-
// partition media, the disk's path plus a hard-drive node), and the simple file system protocol
// on each FAT volume. A disk is a raw image (GPT or MBR, as sgdisk, sfdisk, mkfs.vfat and mcopy
// make them), or a host directory served as an EFI system partition.
//
//   sim::storage::Disks disks(platform);
//   sim::storage::AttachResult r = disks.AttachDiskImageFile(
//       "disk.img", sim::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Build());
//   if (!r) fail(r.error);                      // "partition table: GPT: header CRC32 ..."
//   EFI_HANDLE esp = r.disk->partitions[0].handle;  // Block I/O, device path, simple file system
//
// The Disks object owns what the handles point at; destroying it uninstalls them, so it goes
// before the platform does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/storage/partition_table.h"

namespace sim {
class Platform;
}

namespace sim::storage {

class BlockDevice;
class SimpleFileSystem;

struct DiskOptions {
  bool removable = false;
  UINT32 blockSize = 512;
  // A volume that looks like FAT but is damaged, or an EFI system partition that holds no FAT
  // volume, refuses the disk. When false the disk is attached with warnings, and a damaged
  // volume whose boot sector holds is served as it is (reads of what is damaged fail).
  bool refuseDamagedVolumes = true;
};

struct EspDirectoryOptions {
  bool removable = false;
  std::u16string label = u"ESP";
  // Zero: GUIDs of the simulator's own, different for each disk attached, the same every run.
  EFI_GUID diskGuid{};
  EFI_GUID partitionGuid{};
};

struct AttachedVolume {
  EFI_HANDLE handle = nullptr;
  DevicePathBytes path;
  Partition partition;     // number 0: the whole disk
  std::string fileSystem;  // "FAT12", "FAT16", "FAT32", "host directory"; empty: none
};

struct AttachedDisk {
  AttachedVolume whole;  // the whole disk; a file system here when the disk has no partition table
  PartitionTable table;
  std::vector<AttachedVolume> partitions;  // in table order
  std::vector<std::string> warnings;       // what the disk survived
};

// A host directory made into a disk by AttachEspDirectory, to attach again.
struct EspDirectoryDisk;

struct AttachResult {
  std::optional<AttachedDisk> disk;
  std::string error;  // why the disk was refused (nothing was installed)
  explicit operator bool() const { return disk.has_value(); }
};

class Disks {
 public:
  explicit Disks(Platform &platform);
  ~Disks();
  Disks(const Disks &) = delete;
  Disks &operator=(const Disks &) = delete;

  // A raw disk image; `diskPath` is the whole disk's device path (controller and port).
  AttachResult AttachDiskImage(std::vector<UINT8> image, const DevicePathBytes &diskPath,
                               const DiskOptions &options = {});
  // A disk given as its content (a raw image, or a mostly empty disk with a few regions).
  AttachResult AttachDisk(DiskBytes content, const DevicePathBytes &diskPath,
                          const DiskOptions &options = {});
  // A raw image read from a file; the error names the file.
  AttachResult AttachDiskImageFile(const std::string &imagePath, const DevicePathBytes &diskPath,
                                   const DiskOptions &options = {});
  // A disk with one GPT partition, an EFI system partition whose files are those under
  // `hostDirectory`. The partition's blocks read as zeros: only its file system has content.
  // With `made`, what the directory became is kept there, and a disk kept there before is
  // attached again as it was, without reading the directory or writing its partition table: a
  // machine built again (Machine::Reset) serves the same disk, which no boot can change.
  AttachResult AttachEspDirectory(const std::string &hostDirectory, const DevicePathBytes &diskPath,
                                  const EspDirectoryOptions &options = {},
                                  std::shared_ptr<const EspDirectoryDisk> *made = nullptr);

 private:
  struct Attached;
  AttachResult Install(std::unique_ptr<Attached> attached);

  Platform &platform_;
  std::vector<std::unique_ptr<Attached>> disks_;
  UINT32 synthesized_ = 0;  // host directories attached so far: their default GUIDs
};

}  // namespace sim::storage
