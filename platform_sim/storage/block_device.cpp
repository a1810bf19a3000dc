/*
 * Serves Block I/O calls on one window of a shared disk image. Construction fills the media record
 * and the function table, then enters the table's address in a process-wide set, and destruction
 * takes it out. The static entry points first turn This into its device through that set. A read
 * then passes the transfer checks, is moved by the window's first block and ends as a byte copy
 * from the disk content.
 */
#include "platform_sim/storage/block_device.h"

#include <cstdio>
#include <set>
#include <span>
#include <string>

#include "platform_sim/platform.h"

namespace sim::storage {
namespace {

// Every block device of the process, so that a stale or foreign This is refused, not followed.
std::set<const void *> &LiveDevices() {
  static std::set<const void *> live;
  return live;
}

}  // namespace

BlockDevice::BlockDevice(std::shared_ptr<const DiskBytes> disk, const BlockWindow &window)
    : disk_(std::move(disk)), window_(window) {
  media_.MediaId = 1;
  media_.RemovableMedia = window.removable;
  media_.MediaPresent = TRUE;
  media_.LogicalPartition = window.logicalPartition;
  media_.ReadOnly = TRUE;
  media_.BlockSize = window.blockSize;
  media_.IoAlign = 0;
  media_.LastBlock = window.blockCount - 1;
  media_.LogicalBlocksPerPhysicalBlock = 1;
  // The table points at media_ and the set holds the table's address, so the object has to stay
  // where it was built; copying is deleted for that.
  interface_.protocol =
      EFI_BLOCK_IO_PROTOCOL{kBlockIoRevision3, &media_, Reset, ReadBlocks, WriteBlocks, FlushBlocks};
  interface_.owner = this;
  LiveDevices().insert(&interface_.protocol);
}

BlockDevice::~BlockDevice() {
  LiveDevices().erase(&interface_.protocol);
}

BlockDevice *BlockDevice::Checked(EFI_BLOCK_IO_PROTOCOL *self, const char *service) {
  // The set is searched by address alone, so a stale pointer is never dereferenced. The cast works
  // because protocol is the first member of Interface.
  if (LiveDevices().count(self) != 0) return reinterpret_cast<Interface *>(self)->owner;
  if (Platform *platform = Platform::CurrentOrNull())
    platform->Misuse().Report(std::string("EFI_BLOCK_IO_PROTOCOL.") + service, "not a block device");
  return nullptr;
}

EFI_STATUS BlockDevice::CheckTransfer(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
                                      const void *buffer) const {
  // The media id comes before the size, so an empty transfer with an old id still gets
  // EFI_MEDIA_CHANGED, while one with the right id succeeds even without a buffer.
  if (mediaId != media_.MediaId) return EFI_MEDIA_CHANGED;
  if (bufferSize == 0) return EFI_SUCCESS;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (bufferSize % media_.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  if (media_.IoAlign > 1 && reinterpret_cast<uintptr_t>(buffer) % media_.IoAlign != 0)
    return EFI_INVALID_PARAMETER;
  const UINT64 blocks = bufferSize / media_.BlockSize;
  // Testing lba first keeps the subtraction from wrapping. With LastBlock 99 and lba 98, 99 - 98 +
  // 1 = 2 blocks are left, so a request for 3 is refused.
  if (lba > media_.LastBlock || blocks > media_.LastBlock - lba + 1) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDevice::Reset(EFI_BLOCK_IO_PROTOCOL *self, BOOLEAN) {
  return Checked(self, "Reset") == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDevice::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *self, UINT32 mediaId, EFI_LBA lba,
                                          UINTN bufferSize, void *buffer) {
  BlockDevice *device = Checked(self, "ReadBlocks");
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS s = device->CheckTransfer(mediaId, lba, bufferSize, buffer); EFI_ERROR(s) || bufferSize == 0)
    return s;
  // The caller's lba counts from the start of the window: block 1 of a partition at 2048 with
  // 512-byte blocks is byte (2048 + 1) * 512 = 1049088 of the disk.
  const UINT64 offset = (device->window_.firstLba + lba) * device->media_.BlockSize;
  if (!device->disk_->Read(offset, std::span<uint8_t>(static_cast<uint8_t *>(buffer), bufferSize)))
    return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockDevice::WriteBlocks(EFI_BLOCK_IO_PROTOCOL *self, UINT32 mediaId, EFI_LBA lba,
                                           UINTN bufferSize, void *buffer) {
  BlockDevice *device = Checked(self, "WriteBlocks");
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  if (mediaId != device->media_.MediaId) return EFI_MEDIA_CHANGED;
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI BlockDevice::FlushBlocks(EFI_BLOCK_IO_PROTOCOL *self) {
  return Checked(self, "FlushBlocks") == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

}  // namespace sim::storage
