// Simulated media handles for image-origin decisions: block devices with removable or fixed
// media (Block I/O, or Block I/O 2 only) and load-file handles, each with its device path, and
// the option ROM path of a PCI function.
#pragma once

#include <memory>
#include <vector>

#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/load_file.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim {

class Platform;
class PciFunction;

enum class BlockInterface { BlockIo, BlockIo2Only };

class MediaDevices {
 public:
  explicit MediaDevices(Platform &platform);
  ~MediaDevices();
  MediaDevices(const MediaDevices &) = delete;
  MediaDevices &operator=(const MediaDevices &) = delete;

  // A block device handle at `path` (a disk or a partition) whose media is removable or fixed.
  EFI_HANDLE AddBlockDevice(const DevicePathBytes &path, bool removable,
                            BlockInterface interface = BlockInterface::BlockIo);
  // A partition's block device: its media reports a logical partition.
  EFI_HANDLE AddPartition(const DevicePathBytes &path, bool removable);
  // A handle with the load-file protocol at `path`; LoadFile hands out `image`.
  EFI_HANDLE AddLoadFile(const DevicePathBytes &path, std::vector<UINT8> image = {});

 private:
  struct BlockDevice;
  struct LoadFileDevice;
  static EFI_STATUS EFIAPI LoadFileThunk(EFI_LOAD_FILE_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *path,
                                         BOOLEAN bootPolicy, UINTN *size, void *buffer);
  Platform &platform_;
  std::vector<std::unique_ptr<BlockDevice>> blocks_;
  std::vector<std::unique_ptr<LoadFileDevice>> loadFiles_;
};

// The path of the option ROM image of a PCI function: its path followed by
// Offset(start, end) (a relative-offset-range node).
DevicePathBytes OptionRomPath(const PciFunction &function, UINT64 start = 0, UINT64 end = 0xFFFF);
// The same for any device path.
DevicePathBytes OptionRomPath(const DevicePathBytes &devicePath, UINT64 start = 0, UINT64 end = 0xFFFF);

}  // namespace sim
