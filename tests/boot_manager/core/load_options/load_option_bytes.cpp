/*
 * Writes load options and device paths as raw bytes and turns option nodes into plain values that
 * tests can compare. Small helpers encode integers and text, LoadOption joins them in the stored
 * field order, and the member functions wrap one option inside another with their prefixes. Device
 * paths come from the simulator's DevicePathBuilder. View and Views go the other way and copy out
 * of the nodes, so their results stay usable after the list is freed.
 */
#include "tests/boot_manager/core/load_options/load_option_bytes.h"

#include <cstring>


namespace load_option_test {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Low byte first: 0x12345678 becomes 78 56 34 12.
Bytes U32(UINT32 value) {
  return {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8), static_cast<UINT8>(value >> 16),
          static_cast<UINT8>(value >> 24)};
}

Bytes U16(UINT16 value) {
  return {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8)};
}

// Empty text still gives two zero bytes, so the field after it is found in the same way.
Bytes Text(const std::u16string &text) {
  Bytes out;
  for (char16_t c : text) {
    Bytes ch = U16(c);
    out.insert(out.end(), ch.begin(), ch.end());
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes LoadOption(UINT32 attributes, const std::u16string &description, const Bytes &pathList,
                 const Bytes &optionalData, int pathListLength) {
  // A negative argument means the real size of the path list. Other values are written as given,
  // even when they disagree with the bytes that follow, which lets a test make an option with a
  // wrong length.
  const UINT16 length = static_cast<UINT16>(pathListLength < 0 ? pathList.size() : pathListLength);
  return Concat({U32(attributes), U16(length), Text(description), pathList, optionalData});
}

Bytes FirmwarePrefix() {
  return {0x00, 0x00, 0x42, 0x4F};
}

Bytes GroupPrefix() {
  return {0x00, 0x00, 0x47, 0x4F};
}

Bytes MemberRecord(const Bytes &nested, int length) {
  // The 8 counts the signature and the length field themselves, so a nested option of 20 bytes
  // gives 28. A given length of 0 is written as 0.
  const UINT32 value = length < 0 ? static_cast<UINT32>(8 + nested.size()) : static_cast<UINT32>(length);
  return Concat({Bytes{0x00, 0x00, 0x4E, 0x4F}, U32(value), nested});
}

Bytes MemberOption(UINT32 attributes, const std::u16string &description, const Bytes &pathList,
                   const Bytes &memberData) {
  return LoadOption(attributes, description, pathList, Concat({FirmwarePrefix(), memberData}));
}

Bytes HardDiskFilePath(UINT32 partition, const std::u16string &file, UINT8 signatureSeed) {
  UINT8 signature[16];
  // Consecutive bytes from the seed: 0x11 gives 11 to 20 hex. Different seeds give different disks
  // for the same partition and file.
  for (int i = 0; i < 16; ++i) signature[i] = static_cast<UINT8>(signatureSeed + i);
  return sim::DevicePathBuilder().HardDrive(partition, 2048, 1048576, signature).FilePath(file).Build();
}

Bytes UsbPath(UINT8 port) {
  return sim::DevicePathBuilder().PciRoot(0).Pci(0x14, 0).Usb(port, 0).Build();
}

Bytes PxePath() {
  const UINT8 mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  return sim::DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Pci(0, 0).Mac(mac, 1).Build();
}

Bytes BbsPath(UINT16 deviceType, const std::string &description) {
  // Device type, then a zero status, then the 8-bit description with its terminator. With no
  // description that is 5 payload bytes, a node of 9.
  Bytes payload = Concat({U16(deviceType), U16(0)});
  payload.insert(payload.end(), description.begin(), description.end());
  payload.push_back(0);
  return sim::DevicePathBuilder().Node(BBS_DEVICE_PATH, BBS_BBS_DP, payload.data(), payload.size()).Build();
}

Bytes HiddenMarkerPath() {
  // {99E275E7-75A0-4B37-A2E6-C5385E6C00CB}, written out here rather than taken from the driver.
  const EFI_GUID marker = FW_GUID(0x99E275E7, 0x75A0, 0x4B37, 0xA2, 0xE6, 0xC5, 0x38, 0x5E, 0x6C, 0x00, 0xCB);
  return sim::DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, marker).Build();
}

NodeView View(const BootOptionNode &node) {
  NodeView v{};
  v.attributes = node.Attributes;
  // A null description reads as empty text, so a comparison of views does not tell the two apart.
  for (const CHAR16 *c = node.Description; c != nullptr && *c != 0; ++c) v.description += *c;
  const auto *path = reinterpret_cast<const UINT8 *>(node.FilePathList);
  // The stored size is used only when there is a path; a null path gives an empty list whatever
  // the size says.
  if (path != nullptr) v.pathList.assign(path, path + node.FilePathListSize);
  if (node.OptionalData != nullptr)
    v.optionalData.assign(node.OptionalData, node.OptionalData + node.OptionalDataSize);
  v.number = node.OptionNumber;
  v.orderKey = node.OrderKey;
  v.firmware = node.IsFirmwareOption;
  v.header = node.IsGroupHeader;
  return v;
}

std::vector<NodeView> Views(const BootOptionList &list) {
  std::vector<NodeView> out;
  // Follows the Next links only; back links, Tail and Count are not checked here.
  for (const BootOptionNode *n = list.Head; n != nullptr; n = n->Next) out.push_back(View(*n));
  return out;
}

}  // namespace load_option_test
