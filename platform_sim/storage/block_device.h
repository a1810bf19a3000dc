// Block I/O over a window of a simulated disk: the whole disk, or one partition (logical-
// partition media). Read-only media: writes end in EFI_WRITE_PROTECTED. Reads check what a disk
// driver checks (media id, buffer size and alignment, the range of blocks).
#pragma once

#include <memory>

#include "firmware_support/uefi/protocols/block_io.h"
#include "platform_sim/storage/disk_bytes.h"

namespace sim::storage {

// Block I/O revision 3 (2.31): the media record carries the alignment fields.
inline constexpr UINT64 kBlockIoRevision3 = (2ULL << 16) | 31;

struct BlockWindow {
  UINT64 firstLba = 0;
  UINT64 blockCount = 0;
  UINT32 blockSize = 512;
  bool logicalPartition = false;
  bool removable = false;
};

class BlockDevice {
 public:
  BlockDevice(std::shared_ptr<const DiskBytes> disk, const BlockWindow &window);
  ~BlockDevice();
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;

  EFI_BLOCK_IO_PROTOCOL *Protocol() { return &interface_.protocol; }
  const EFI_BLOCK_IO_MEDIA &Media() const { return media_; }

 private:
  struct Interface {
    EFI_BLOCK_IO_PROTOCOL protocol;  // first: This points here
    BlockDevice *owner;
  };
  static BlockDevice *Checked(EFI_BLOCK_IO_PROTOCOL *self, const char *service);
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *self, BOOLEAN extendedVerification);
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *self, UINT32 mediaId, EFI_LBA lba,
                                      UINTN bufferSize, void *buffer);
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *self, UINT32 mediaId, EFI_LBA lba,
                                       UINTN bufferSize, void *buffer);
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *self);
  EFI_STATUS CheckTransfer(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize, const void *buffer) const;

  std::shared_ptr<const DiskBytes> disk_;
  BlockWindow window_;
  EFI_BLOCK_IO_MEDIA media_{};
  Interface interface_{};
};

}  // namespace sim::storage
