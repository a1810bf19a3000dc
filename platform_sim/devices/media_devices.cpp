/*
 * Creates handles that look like disks, partitions or load-file sources, and builds option ROM
 * device paths. Each Add method fills a heap-allocated device, installs its protocol together with
 * its device path, and then keeps the device in a vector. The installed interfaces point into
 * these objects, so they must stay at a fixed address for as long as the handles are used.
 */
#include "platform_sim/devices/media_devices.h"

#include <cstring>

#include "platform_sim/devices/pci.h"
#include "platform_sim/platform.h"

namespace sim {

// Holds all that the handle's protocols point to. The unique_ptr in blocks_ can move when the
// vector grows without moving this object.
struct MediaDevices::BlockDevice {
  EFI_BLOCK_IO_MEDIA media{};
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  EFI_BLOCK_IO2_PROTOCOL blockIo2{};
  DevicePathBytes path;
  EFI_HANDLE handle = nullptr;
};

struct MediaDevices::LoadFileDevice {
  EFI_LOAD_FILE_PROTOCOL protocol{};  // first: This points at the device
  std::vector<UINT8> image;
  DevicePathBytes path;
  EFI_HANDLE handle = nullptr;
};

MediaDevices::MediaDevices(Platform &platform) : platform_(platform) {}
MediaDevices::~MediaDevices() = default;

EFI_HANDLE MediaDevices::AddBlockDevice(const DevicePathBytes &path, bool removable,
                                        BlockInterface interface) {
  auto device = std::make_unique<BlockDevice>();
  device->media.MediaId = 1;
  device->media.RemovableMedia = removable;
  device->media.MediaPresent = TRUE;
  device->media.BlockSize = 512;
  // The last block number is inclusive: 0xFFFF + 1 blocks of 512 bytes make 32 MiB.
  device->media.LastBlock = 0xFFFF;
  device->blockIo.Revision = 0x00020031;
  device->blockIo.Media = &device->media;
  device->blockIo2.Media = &device->media;
  device->path = path;
  const EFI_GUID *protocol =
      interface == BlockInterface::BlockIo ? &EFI_BLOCK_IO_PROTOCOL_GUID : &EFI_BLOCK_IO2_PROTOCOL_GUID;
  // Only the chosen interface is installed, so a BlockIo2Only device cannot be found through Block
  // I/O. The path pointer below comes from the device's own copy, not from the caller's argument,
  // which may go away.
  void *iface = interface == BlockInterface::BlockIo ? static_cast<void *>(&device->blockIo)
                                                     : static_cast<void *>(&device->blockIo2);
  if (EFI_ERROR(platform_.Handles().InstallMultiple(
          &device->handle, {{protocol, iface}, {&EFI_DEVICE_PATH_PROTOCOL_GUID, device->path.data()}})))
    return nullptr;
  blocks_.push_back(std::move(device));
  return blocks_.back()->handle;
}

EFI_HANDLE MediaDevices::AddPartition(const DevicePathBytes &path, bool removable) {
  EFI_HANDLE handle = AddBlockDevice(path, removable);
  // After a success back() is the device just added; after a failure it would be an earlier one,
  // or none. The installed interface points to this media, so the change shows through it.
  if (handle != nullptr) blocks_.back()->media.LogicalPartition = TRUE;
  return handle;
}

EFI_STATUS EFIAPI MediaDevices::LoadFileThunk(EFI_LOAD_FILE_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *,
                                              BOOLEAN, UINTN *size, void *buffer) {
  if (self == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  auto *device = reinterpret_cast<LoadFileDevice *>(self);
  if (device->image.empty()) return EFI_NOT_FOUND;
  // A null buffer serves as a size query: the caller gets the needed size, allocates and calls
  // again. An empty image was already answered with not found.
  if (buffer == nullptr || *size < device->image.size()) {
    *size = device->image.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, device->image.data(), device->image.size());
  *size = device->image.size();
  return EFI_SUCCESS;
}

EFI_HANDLE MediaDevices::AddLoadFile(const DevicePathBytes &path, std::vector<UINT8> image) {
  auto device = std::make_unique<LoadFileDevice>();
  device->protocol.LoadFile = LoadFileThunk;
  device->image = std::move(image);
  device->path = path;
  if (EFI_ERROR(platform_.Handles().InstallMultiple(&device->handle,
                                                    {{&EFI_LOAD_FILE_PROTOCOL_GUID, &device->protocol},
                                                     {&EFI_DEVICE_PATH_PROTOCOL_GUID, device->path.data()}})))
    return nullptr;
  loadFiles_.push_back(std::move(device));
  return loadFiles_.back()->handle;
}

DevicePathBytes OptionRomPath(const DevicePathBytes &devicePath, UINT64 start, UINT64 end) {
#pragma pack(push, 1)
  // Packing keeps the payload at 4 + 8 + 8 = 20 bytes; natural alignment would put 4 padding bytes
  // before start and shift both offsets within the node.
  struct {
    UINT32 reserved;
    UINT64 start;
    UINT64 end;
  } payload{0, start, end};
#pragma pack(pop)
  return DevicePathBuilder()
      .Append(devicePath)
      .Node(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, &payload, sizeof payload)
      .Build();
}

DevicePathBytes OptionRomPath(const PciFunction &function, UINT64 start, UINT64 end) {
  return OptionRomPath(CopyDevicePath(function.DevicePath()), start, end);
}

}  // namespace sim
