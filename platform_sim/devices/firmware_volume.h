// Simulated firmware volumes: a volume in memory (its header carries FvLength) with files made
// of sections, published on a handle of its own with the FV2 protocol (ReadSection), the FVB2
// protocol (GetPhysicalAddress, ParentHandle) and a device path. A top-level volume has the
// path MemoryMapped(EfiMemoryMappedIO, base, base + length - 1); a volume extracted from
// another one has the parent's path followed by Fv(name), as a DXE core gives them.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "firmware_support/uefi/protocols/firmware_volume.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/boot/guid_util.h"

namespace sim {

class Platform;

struct FvSection {
  EFI_SECTION_TYPE type = EFI_SECTION_RAW;
  std::vector<UINT8> data;  // what ReadSection returns: the contents after the common header
};

enum class FvPathKind { MemoryMapped, Named };

struct FirmwareVolumeSpec {
  EFI_GUID name{};
  UINT64 length = 0x10000;  // bytes of memory behind the volume (at least its header)
  FvPathKind pathKind = FvPathKind::MemoryMapped;
  // Named volumes: the path their Fv(name) node follows (empty: the node alone).
  DevicePathBytes parentPath;
  // The FVB2 ParentHandle (NULL for a top-level volume).
  EFI_HANDLE parentHandle = nullptr;
  // Memory behind the volume that outlives it ((length + 7) / 8 entries), so that a volume
  // built again lies at the same address; null: the volume's own.
  UINT64 *memory = nullptr;
};

class FirmwareVolume {
 public:
  FirmwareVolume(Platform &platform, const FirmwareVolumeSpec &spec);
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  void AddSection(const EFI_GUID &file, FvSection section);
  // An image file: a PE32 section LoadImage can read through FilePath(file).
  void AddImageFile(const EFI_GUID &file, const std::vector<UINT8> &image);
  // The path of a file of this volume: the volume's path followed by FvFile(file).
  DevicePathBytes FilePath(const EFI_GUID &file) const;

  // Installs FV2, FVB2 and the device path on a new handle (the FV2 notifications run).
  EFI_STATUS Publish();

  EFI_HANDLE Handle() const { return handle_; }
  const DevicePathBytes &DevicePath() const { return path_; }
  UINT64 Base() const { return reinterpret_cast<UINT64>(base_); }
  UINT64 Length() const { return spec_.length; }
  const EFI_GUID &Name() const { return spec_.name; }
  // GetPhysicalAddress fails with this status when set (default: succeeds).
  void FailPhysicalAddress(EFI_STATUS status) { physicalAddressStatus_ = status; }
  // ReadSection calls seen, for tests of who looked where.
  size_t ReadSectionCalls() const { return readSectionCalls_; }

 private:
  struct Fv2Instance {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;  // first: This points at the instance
    FirmwareVolume *owner;
  };
  struct FvbInstance {
    EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL protocol;
    FirmwareVolume *owner;
  };
  static EFI_STATUS EFIAPI ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name,
                                            EFI_SECTION_TYPE type, UINTN instance, void **buffer, UINTN *size,
                                            UINT32 *authentication);
  static EFI_STATUS EFIAPI PhysicalAddressThunk(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *self,
                                                EFI_PHYSICAL_ADDRESS *address);
  EFI_STATUS ReadSection(const EFI_GUID &name, EFI_SECTION_TYPE type, UINTN instance, void **buffer,
                         UINTN *size);

  Platform &platform_;
  FirmwareVolumeSpec spec_;
  std::vector<UINT64> memory_;  // UINT64 for alignment; spec_.length bytes, unless spec_.memory
  UINT64 *base_ = nullptr;
  DevicePathBytes path_;
  std::map<EFI_GUID, std::vector<FvSection>, GuidLess> files_;
  Fv2Instance fv2_{};
  FvbInstance fvb_{};
  EFI_HANDLE handle_ = nullptr;
  EFI_STATUS physicalAddressStatus_ = EFI_SUCCESS;
  size_t readSectionCalls_ = 0;
};

}  // namespace sim
