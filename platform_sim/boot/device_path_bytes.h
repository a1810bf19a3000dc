// Device paths as host byte strings: measuring paths handed in by drivers without trusting them,
// and building paths for devices, files and tests.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware_support/uefi/device_path.h"

namespace sim {

using DevicePathBytes = std::vector<UINT8>;

// Paths longer than this are treated as malformed (no real path comes near it).
inline constexpr size_t kMaxDevicePathSize = 0x10000;
// A node's Length field is 16 bits: no node is longer than this.
inline constexpr size_t kMaxDevicePathNodeSize = 0xFFFF;
// The longest name a FilePath node holds, in UTF-16 units, its NUL not counted.
inline constexpr size_t kMaxFilePathNameUnits =
    (kMaxDevicePathNodeSize - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(char16_t) - 1;

// A node DevicePathBuilder was asked for that its Length field cannot hold: refused rather than
// written with a wrapped length that would end or cut the path where no node ends.
class DevicePathNodeTooLong : public std::length_error {
 public:
  using std::length_error::length_error;
};

// Total size including the end node, or 0 when the path is NULL, has a node shorter than 4
// bytes or runs past kMaxDevicePathSize without an end node.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path);

// Size of the first instance, without its end node (end-of-instance or end-of-path); 0 when the
// path is malformed.
size_t DevicePathFirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *path);

// A copy of the whole path (end node included); empty when malformed.
DevicePathBytes CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path);
// The name in the last file-path node, after its last backslash ("BOOTX64.EFI"); empty when
// the path has none. Characters outside ASCII show as '?'. For reports.
std::string LastFileName(const EFI_DEVICE_PATH_PROTOCOL *path);

inline const EFI_DEVICE_PATH_PROTOCOL *AsDevicePath(const DevicePathBytes &bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}
inline EFI_DEVICE_PATH_PROTOCOL *AsDevicePath(DevicePathBytes &bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}

// Appends `tail` (a whole path) to `head` (a whole path): head's nodes, then tail's.
DevicePathBytes AppendDevicePath(const DevicePathBytes &head, const DevicePathBytes &tail);

// Builds a path node by node; Build() adds the end node. A node longer than
// kMaxDevicePathNodeSize throws DevicePathNodeTooLong.
//   DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).Build()
class DevicePathBuilder {
 public:
  DevicePathBuilder &Node(UINT8 type, UINT8 subType, const void *payload = nullptr, size_t payloadSize = 0);
  DevicePathBuilder &Append(const DevicePathBytes &path);  // nodes of a whole path, its end node dropped
  DevicePathBuilder &PciRoot(UINT32 uid);                  // ACPI PNP0A03
  DevicePathBuilder &Acpi(UINT32 hid, UINT32 uid);
  DevicePathBuilder &Pci(UINT8 device, UINT8 function);
  DevicePathBuilder &MemoryMapped(UINT32 memoryType, UINT64 start, UINT64 end);
  DevicePathBuilder &Vendor(UINT8 type, const EFI_GUID &guid, const void *data = nullptr,
                            size_t dataSize = 0);
  DevicePathBuilder &Sata(UINT16 port, UINT16 multiplierPort, UINT16 lun);
  DevicePathBuilder &Usb(UINT8 parentPort, UINT8 interface);
  DevicePathBuilder &Mac(const UINT8 (&address)[6], UINT8 ifType);
  DevicePathBuilder &UsbClass(UINT16 vendorId, UINT16 productId, UINT8 deviceClass, UINT8 subClass,
                              UINT8 protocol);
  DevicePathBuilder &NvmeNamespace(UINT32 namespaceId, UINT64 eui64);
  // IPv4 (19 bytes of payload) and IPv6 (56) nodes: local and remote addresses, the rest zero
  // except the IPv4 static flag.
  DevicePathBuilder &Ipv4(const UINT8 (&local)[4], const UINT8 (&remote)[4], bool staticAddress = false);
  DevicePathBuilder &Ipv6(const UINT8 (&local)[16], const UINT8 (&remote)[16]);
  DevicePathBuilder &Uri(const std::string &uri);    // empty: a node of length 4
  DevicePathBuilder &Wifi(const std::string &ssid);  // SSId in 32 bytes
  DevicePathBuilder &HardDrive(UINT32 partition, UINT64 start, UINT64 size, const UINT8 (&signature)[16]);
  DevicePathBuilder &FilePath(const std::u16string &name);
  DevicePathBuilder &FvFile(const EFI_GUID &fileName);
  DevicePathBuilder &Fv(const EFI_GUID &fvName);
  DevicePathBuilder &EndInstance();
  DevicePathBytes Build() const;

 private:
  DevicePathBytes bytes_;
};

}  // namespace sim
