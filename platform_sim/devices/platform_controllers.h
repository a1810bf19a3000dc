// The platform controllers the connect policies pick out: HD audio and RAID controllers as PCI
// functions, and the platform's vendor devices (a handle with the vendor-device protocol and a
// path that starts with the platform's hardware vendor node).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/devices/pci.h"

namespace sim {

class Platform;

// Class 04/03.
PciFunctionSpec HdAudioFunctionSpec(uint16_t vendor_id = 0x8086, uint16_t device_id = 0x51C8);
// Class 01/04.
PciFunctionSpec RaidFunctionSpec(uint16_t vendor_id = 0x8086, uint16_t device_id = 0x282A);

// A vendor device whose path is one hardware vendor node (of `node_guid`, with `data_size` bytes
// of vendor data after the GUID) and the end node, held in a buffer of exactly its size so that a
// write past the node is caught by the sanitizers.
class VendorDevice {
 public:
  VendorDevice(Platform &platform, const EFI_GUID &node_guid, size_t data_size, bool with_protocol = true);
  VendorDevice(const VendorDevice &) = delete;
  VendorDevice &operator=(const VendorDevice &) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  // The path as the device sees it now (the boot manager may have flagged it).
  DevicePathBytes Path() const { return DevicePathBytes(path_.get(), path_.get() + original_.size()); }
  // The path as it was built.
  const DevicePathBytes &OriginalPath() const { return original_; }

 private:
  DevicePathBytes original_;
  std::unique_ptr<uint8_t[]> path_;  // exactly original_.size() bytes
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace sim
