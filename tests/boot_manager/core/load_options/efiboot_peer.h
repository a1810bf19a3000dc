// libefiboot (Debian's efivar, the library efibootmgr is built on) as a peer for load options:
// building one from its parts and taking one apart, behind plain types so that none of its
// headers meets ours.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace efiboot_peer {

using Bytes = std::vector<uint8_t>;

// efi_loadopt_create with a UTF-8 description.
Bytes CreateLoadOption(uint32_t attributes, const Bytes &pathList, const std::string &description,
                       const Bytes &optionalData);

struct Decoded {
  bool valid;  // efi_loadopt_is_valid
  uint32_t attributes;
  std::string description;  // UTF-8, as efibootmgr shows it
  Bytes pathList;
  Bytes optionalData;
};
Decoded DecodeLoadOption(const Bytes &option);

// Device paths made by libefivar's node builders.
Bytes HardDiskFile(uint32_t partition, uint64_t start, uint64_t size, const uint8_t (&guid)[16],
                   const std::string &file);
Bytes PciSataHardDiskFile(uint32_t partition, const uint8_t (&guid)[16], const std::string &file);
Bytes PciMac(const uint8_t (&mac)[6]);
Bytes PciUsb(uint8_t port);
// PciRoot(0), the PCI nodes (device, function) from the root down, MAC(mac, 1), an IPv4 node
// asking DHCP for an address over `protocol` and a URI node: an HTTP boot option's path.
Bytes PciMacIpv4Uri(const std::vector<std::pair<uint8_t, uint8_t>> &pci, const uint8_t (&mac)[6],
                    uint16_t protocol, const std::string &uri);

}  // namespace efiboot_peer
