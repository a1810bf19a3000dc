/*
 * Measures, copies, joins and builds device paths held as packed bytes. WalkTo does the bounded
 * walk beneath the size functions, and copying and appending rely on those sizes, with 0 meaning
 * malformed. DevicePathBuilder collects nodes without the final end node: its typed methods lay
 * out a payload that reaches Node, which writes the header, and Build adds the end to a copy.
 * LastFileName walks on its own, with its own limits.
 */
#include "platform_sim/boot/device_path_bytes.h"

#include <cstring>
#include <string>

namespace sim {
namespace {

// Walks the nodes; returns the offset of the first node for which `stop` is true (its size
// not included), or SIZE_MAX when the path is malformed.
template <typename Stop>
size_t WalkTo(const EFI_DEVICE_PATH_PROTOCOL *path, Stop stop) {
  if (path == nullptr) return SIZE_MAX;
  size_t offset = 0;
  const UINT8 *base = reinterpret_cast<const UINT8 *>(path);
  for (;;) {
    // The bound is checked before the header is read. A header at offset 0xFFFC still fits, since
    // 0xFFFC + 4 = 0x10000; one at 0xFFFD is refused.
    if (offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) > kMaxDevicePathSize) return SIZE_MAX;
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(base + offset);
    UINT16 length = DevicePathNodeLength(node);
    // A length of 0 would keep the walk on the same node for ever. The check comes before the stop
    // test, so an end node with a bad length is malformed too.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return SIZE_MAX;
    if (stop(node)) return offset;
    offset += length;
  }
}

}  // namespace

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t endOffset = WalkTo(path, [](const EFI_DEVICE_PATH_PROTOCOL *node) { return IsDevicePathEnd(node); });
  if (endOffset == SIZE_MAX) return 0;
  // The end node counts as a bare header whatever its Length says. A path of one PCI node gives 6
  // + 4 = 10.
  size_t size = endOffset + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return size > kMaxDevicePathSize ? 0 : size;
}

size_t DevicePathFirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  // A well-formed path has an end node, so the second walk cannot return SIZE_MAX. A path that
  // begins with an end node also gives 0.
  if (DevicePathSize(path) == 0) return 0;
  return WalkTo(path, [](const EFI_DEVICE_PATH_PROTOCOL *node) { return IsDevicePathEndType(node); });
}

DevicePathBytes CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t size = DevicePathSize(path);
  if (size == 0) return {};
  const UINT8 *bytes = reinterpret_cast<const UINT8 *>(path);
  return DevicePathBytes(bytes, bytes + size);
}

DevicePathBytes AppendDevicePath(const DevicePathBytes &head, const DevicePathBytes &tail) {
  return DevicePathBuilder().Append(head).Append(tail).Build();
}

DevicePathBuilder &DevicePathBuilder::Node(UINT8 type, UINT8 subType, const void *payload,
                                           size_t payloadSize) {
  const size_t length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + payloadSize;
  // Tested on payloadSize, since length could have wrapped for a huge size. The largest payload is
  // 0xFFFF - 4 = 65531 bytes, and a refusal leaves bytes_ as it was.
  if (payloadSize > kMaxDevicePathNodeSize - sizeof(EFI_DEVICE_PATH_PROTOCOL))
    throw DevicePathNodeTooLong("a device-path node of type " + std::to_string(type) + "/" +
                                std::to_string(subType) + " needs " + std::to_string(length) +
                                " bytes; a node holds at most " + std::to_string(kMaxDevicePathNodeSize));
  bytes_.push_back(type);
  bytes_.push_back(subType);
  // Length is little-endian and includes the header: a 300-byte payload gives 304 = 0x0130, stored
  // as 30 01.
  bytes_.push_back(static_cast<UINT8>(length));
  bytes_.push_back(static_cast<UINT8>(length >> 8));
  const UINT8 *p = static_cast<const UINT8 *>(payload);
  if (payloadSize != 0) bytes_.insert(bytes_.end(), p, p + payloadSize);
  return *this;
}

DevicePathBuilder &DevicePathBuilder::Append(const DevicePathBytes &path) {
  if (path.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return *this;
  // The walk follows the node lengths and not path.size(), so a vector passed here must contain
  // its own end node.
  size_t size = DevicePathSize(AsDevicePath(path));
  if (size == 0) return *this;
  // Bytes after the end node are left out, while end-of-instance nodes inside the path are kept.
  bytes_.insert(bytes_.end(), path.begin(), path.begin() + static_cast<ptrdiff_t>(size - 4));
  return *this;
}

DevicePathBuilder &DevicePathBuilder::PciRoot(UINT32 uid) {
  return Acpi(EISA_PNP_ID(0x0A03), uid);
}

DevicePathBuilder &DevicePathBuilder::Acpi(UINT32 hid, UINT32 uid) {
  UINT32 payload[2] = {hid, uid};
  return Node(ACPI_DEVICE_PATH, ACPI_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::Pci(UINT8 device, UINT8 function) {
  // The function comes first in the node: Pci(0x1F, 2) stores 02 1F.
  UINT8 payload[2] = {function, device};
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::MemoryMapped(UINT32 memoryType, UINT64 start, UINT64 end) {
  UINT8 payload[20];
  // Copied field by field at offsets 0, 4 and 12: a plain struct would normally pad the first
  // UINT64 to offset 8.
  std::memcpy(payload, &memoryType, 4);
  std::memcpy(payload + 4, &start, 8);
  std::memcpy(payload + 12, &end, 8);
  return Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::Vendor(UINT8 type, const EFI_GUID &guid, const void *data,
                                             size_t dataSize) {
  std::vector<UINT8> payload(sizeof(EFI_GUID) + dataSize);
  std::memcpy(payload.data(), &guid, sizeof guid);
  if (dataSize != 0) std::memcpy(payload.data() + sizeof guid, data, dataSize);
  UINT8 subType = type == HARDWARE_DEVICE_PATH    ? HW_VENDOR_DP
                  : type == MESSAGING_DEVICE_PATH ? MSG_VENDOR_DP
                                                  : MEDIA_VENDOR_DP;
  return Node(type, subType, payload.data(), payload.size());
}

DevicePathBuilder &DevicePathBuilder::Sata(UINT16 port, UINT16 multiplierPort, UINT16 lun) {
  UINT16 payload[3] = {port, multiplierPort, lun};
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::Usb(UINT8 parentPort, UINT8 interface) {
  UINT8 payload[2] = {parentPort, interface};
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::Mac(const UINT8 (&address)[6], UINT8 ifType) {
  UINT8 payload[33] = {};
  std::memcpy(payload, address, 6);
  // The address field is 32 bytes, zero after the first 6, so the interface type sits at offset
  // 32.
  payload[32] = ifType;
  return Node(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::UsbClass(UINT16 vendorId, UINT16 productId, UINT8 deviceClass,
                                               UINT8 subClass, UINT8 protocol) {
  UINT8 payload[7];
  std::memcpy(payload, &vendorId, 2);
  std::memcpy(payload + 2, &productId, 2);
  payload[4] = deviceClass;
  payload[5] = subClass;
  payload[6] = protocol;
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::NvmeNamespace(UINT32 namespaceId, UINT64 eui64) {
  UINT8 payload[12];
  std::memcpy(payload, &namespaceId, 4);
  std::memcpy(payload + 4, &eui64, 8);
  return Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::Ipv4(const UINT8 (&local)[4], const UINT8 (&remote)[4],
                                           bool staticAddress) {
  // LocalIp, RemoteIp, LocalPort, RemotePort, Protocol, StaticIpAddress, GatewayIp, SubnetMask.
  UINT8 payload[23] = {};
  std::memcpy(payload, local, 4);
  std::memcpy(payload + 4, remote, 4);
  // The addresses take 8 bytes, the ports 4 and the protocol 2, which puts the flag at offset 14.
  payload[14] = staticAddress ? 1 : 0;
  return Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::Ipv6(const UINT8 (&local)[16], const UINT8 (&remote)[16]) {
  // LocalIp, RemoteIp, ports, Protocol, IpAddressOrigin, PrefixLength, GatewayIp.
  UINT8 payload[56] = {};
  std::memcpy(payload, local, 16);
  std::memcpy(payload + 16, remote, 16);
  return Node(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::Uri(const std::string &uri) {
  return Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, uri.data(), uri.size());
}

DevicePathBuilder &DevicePathBuilder::Wifi(const std::string &ssid) {
  UINT8 payload[32] = {};
  // A longer name is cut to 32 bytes; one of exactly 32 has no NUL after it.
  std::memcpy(payload, ssid.data(), ssid.size() < 32 ? ssid.size() : 32);
  return Node(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::HardDrive(UINT32 partition, UINT64 start, UINT64 size,
                                                const UINT8 (&signature)[16]) {
  UINT8 payload[38];
  std::memcpy(payload, &partition, 4);
  std::memcpy(payload + 4, &start, 8);
  std::memcpy(payload + 12, &size, 8);
  std::memcpy(payload + 20, signature, 16);
  payload[36] = 2;  // GPT
  payload[37] = 2;  // GUID signature
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, payload, sizeof payload);
}

DevicePathBuilder &DevicePathBuilder::FilePath(const std::u16string &name) {
  // One extra zero unit ends the name: a one-letter name takes 4 bytes of payload and a node of 8.
  std::vector<UINT8> payload((name.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(payload.data(), name.data(), name.size() * sizeof(char16_t));
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, payload.data(), payload.size());
}

DevicePathBuilder &DevicePathBuilder::FvFile(const EFI_GUID &fileName) {
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, &fileName, sizeof fileName);
}

DevicePathBuilder &DevicePathBuilder::Fv(const EFI_GUID &fvName) {
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, &fvName, sizeof fvName);
}

DevicePathBuilder &DevicePathBuilder::EndInstance() {
  return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
}

DevicePathBytes DevicePathBuilder::Build() const {
  // Working on a copy lets the builder take more nodes and build again.
  DevicePathBytes path = bytes_;
  const UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  path.insert(path.end(), end, end + 4);
  return path;
}

std::string LastFileName(const EFI_DEVICE_PATH_PROTOCOL *path) {
  std::string name;
  const auto *node = reinterpret_cast<const UINT8 *>(path);
  // At most 64 nodes are read, which bounds the walk when no end node turns up.
  for (int guard = 0; node != nullptr && guard < 64; ++guard) {
    const UINT8 type = node[0], subtype = node[1];
    UINT16 length;
    std::memcpy(&length, node + 2, 2);
    // Stops at an end-of-instance node too, so only the first instance is searched. A length below
    // 4 cannot cover the header.
    if (type == 0x7F || length < 4) break;
    if (type == 0x04 && subtype == 0x04) {
      name.clear();
      // Starts after the 4-byte header; testing i + 1 keeps both bytes of a unit inside the node,
      // so an odd last byte is ignored.
      for (size_t i = 4; i + 1 < length; i += 2) {
        char16_t c;
        std::memcpy(&c, node + i, 2);
        if (c == 0) break;
        // What follows a backslash starts a new name: \EFI\BOOT\A.EFI leaves A.EFI, and a trailing
        // backslash leaves nothing.
        if (c == u'\\') {
          name.clear();
          continue;
        }
        name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      }
    }
    node += length;
  }
  return name;
}

}  // namespace sim
