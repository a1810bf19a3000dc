/*
 * Makes reference load options and device paths with libefivar and libefiboot, and takes options
 * apart with the same libraries, so that tests can compare against a second implementation. The
 * path functions grow one byte vector node by node through Append and close it with a single end
 * node. A builder that fails throws, which ends the test with a message, while decoding reports a
 * bad option through its valid flag. Nothing is shared between calls; results are returned as
 * plain byte vectors and strings.
 */
#include "tests/boot_manager/core/load_options/efiboot_peer.h"

extern "C" {
#include <efivar/efiboot.h>
#include <efivar/efivar.h>
}

#include <algorithm>
#include <stdexcept>

namespace efiboot_peer {

namespace {

// Appends one node made by a libefivar builder (called first for the size, then to write).
template <typename Make>
void Append(Bytes &path, Make make) {
  // A negative result is an error from the library and zero would be an empty node; both stop here
  // before the size is cast to an unsigned type.
  const ssize_t need = make(nullptr, 0);
  if (need <= 0) throw std::runtime_error("libefivar could not size a node");
  // Kept as an offset, because the resize below may move the vector's storage. The resize also
  // sets the new bytes to zero, so payload bytes that a builder does not write stay zero.
  const size_t at = path.size();
  path.resize(at + static_cast<size_t>(need));
  if (make(path.data() + at, need) != need) throw std::runtime_error("libefivar could not make a node");
}

void End(Bytes &path) {
  Append(path, [](uint8_t *b, ssize_t s) { return efidp_make_end_entire(b, s); });
}

void PciRoot(Bytes &path) {
  Append(path, [](uint8_t *b, ssize_t s) { return efidp_make_acpi_hid(b, s, EFIDP_ACPI_PCI_ROOT_HID, 0); });
}

}  // namespace

Bytes CreateLoadOption(uint32_t attributes, const Bytes &pathList, const std::string &description,
                       const Bytes &optionalData) {
  // The library takes the description as a non-const pointer, so it gets a local copy instead of
  // the caller's string.
  std::string text = description;
  auto *dp = reinterpret_cast<efidp>(const_cast<uint8_t *>(pathList.data()));
  auto *desc = reinterpret_cast<unsigned char *>(text.data());
  // The data pointer of an empty vector may or may not be null, so no optional data is passed as
  // an explicit null with size 0.
  auto *data = optionalData.empty() ? nullptr : const_cast<uint8_t *>(optionalData.data());
  const ssize_t need = efi_loadopt_create(nullptr, 0, attributes, dp, static_cast<ssize_t>(pathList.size()),
                                          desc, data, optionalData.size());
  if (need <= 0) throw std::runtime_error("efi_loadopt_create could not size the option");
  Bytes out(static_cast<size_t>(need));
  // The arguments must match those of the sizing call, as the buffer holds exactly need bytes. A
  // result of -1 also differs from need and ends in the same exception.
  const ssize_t made =
      efi_loadopt_create(out.data(), need, attributes, dp, static_cast<ssize_t>(pathList.size()), desc, data,
                         optionalData.size());
  if (made != need)
    throw std::runtime_error("efi_loadopt_create made " + std::to_string(made) + " of " +
                             std::to_string(need) + " bytes for \"" + description + "\"");
  return out;
}

// Works on a copy, since the library's calls take a non-const option. An option that is not valid
// comes back with zero attributes and empty fields, so callers should check valid first.
Decoded DecodeLoadOption(const Bytes &option) {
  Decoded d{};
  Bytes copy = option;
  auto *opt = reinterpret_cast<efi_load_option *>(copy.data());
  d.valid = efi_loadopt_is_valid(opt, copy.size()) != 0;
  if (!d.valid) return d;
  const ssize_t limit = static_cast<ssize_t>(copy.size());
  d.attributes = efi_loadopt_attrs(opt);
  const unsigned char *desc = efi_loadopt_desc(opt, limit);
  if (desc != nullptr) d.description = reinterpret_cast<const char *>(desc);
  const uint16_t pathLength = efi_loadopt_pathlen(opt, limit);
  const auto *path = reinterpret_cast<const uint8_t *>(efi_loadopt_path(opt, limit));
  // The bytes are copied into d here because the path pointer can refer to the local copy, which
  // is gone after the return.
  if (path != nullptr) d.pathList.assign(path, path + pathLength);
  unsigned char *data = nullptr;
  size_t dataSize = 0;
  // Missing optional data is not treated as an error: a failed call or a null pointer leaves
  // optionalData empty.
  if (efi_loadopt_optional_data(opt, copy.size(), &data, &dataSize) == 0 && data != nullptr)
    d.optionalData.assign(data, data + dataSize);
  return d;
}

// Starts directly at the hard drive node, with no PCI root before it, and already includes the end
// node.
Bytes HardDiskFile(uint32_t partition, uint64_t start, uint64_t size, const uint8_t (&guid)[16],
                   const std::string &file) {
  Bytes path;
  uint8_t signature[16];
  std::copy(std::begin(guid), std::end(guid), signature);
  Append(path, [&](uint8_t *b, ssize_t s) {
    return efidp_make_hd(b, s, partition, start, size, signature, EFIDP_HD_FORMAT_GPT,
                         EFIDP_HD_SIGNATURE_GUID);
  });
  std::string name = file;
  Append(path, [&](uint8_t *b, ssize_t s) { return efidp_make_file(b, s, name.data()); });
  End(path);
  return path;
}

Bytes PciSataHardDiskFile(uint32_t partition, const uint8_t (&guid)[16], const std::string &file) {
  Bytes path;
  PciRoot(path);
  Append(path, [](uint8_t *b, ssize_t s) { return efidp_make_pci(b, s, 0x17, 0); });
  Append(path, [](uint8_t *b, ssize_t s) { return efidp_make_sata(b, s, 0, -1, 0); });
  // The tail brings its own end node, so End is not called here; one placed before the tail would
  // cut the path off ahead of the hard drive node.
  Bytes tail = HardDiskFile(partition, 2048, 1048576, guid, file);
  path.insert(path.end(), tail.begin(), tail.end());
  return path;
}

Bytes PciMac(const uint8_t (&mac)[6]) {
  Bytes path;
  PciRoot(path);
  Append(path, [](uint8_t *b, ssize_t s) { return efidp_make_pci(b, s, 0x1C, 0); });
  Append(path, [&](uint8_t *b, ssize_t s) { return efidp_make_mac_addr(b, s, 1, mac, 6); });
  End(path);
  return path;
}

Bytes PciUsb(uint8_t port) {
  Bytes path;
  PciRoot(path);
  Append(path, [](uint8_t *b, ssize_t s) { return efidp_make_pci(b, s, 0x14, 0); });
  const size_t usb = path.size();
  Append(path, [](uint8_t *b, ssize_t s) {
    // The 6 bytes are the whole node: a 4-byte header, the port and the interface. The generic
    // builder knows only type, subtype and length, so the port is written afterwards at offset 4.
    return efidp_make_generic(b, s, EFIDP_MESSAGE_TYPE, EFIDP_MSG_USB, 6);
  });
  path[usb + 4] = port;  // parent port; interface 0
  End(path);
  return path;
}

Bytes PciMacIpv4Uri(const std::vector<std::pair<uint8_t, uint8_t>> &pci, const uint8_t (&mac)[6],
                    uint16_t protocol, const std::string &uri) {
  Bytes path;
  PciRoot(path);
  for (const std::pair<uint8_t, uint8_t> &node : pci)
    Append(path, [&](uint8_t *b, ssize_t s) { return efidp_make_pci(b, s, node.first, node.second); });
  Append(path, [&](uint8_t *b, ssize_t s) { return efidp_make_mac_addr(b, s, 1, mac, 6); });
  // IPv4: local and remote address, ports, protocol, static flag, gateway, mask; all but the
  // protocol zero.
  const size_t ipv4 = path.size();
  Append(path, [](uint8_t *b, ssize_t s) { return efidp_make_generic(b, s, EFIDP_MESSAGE_TYPE, 12, 27); });
  // Starts 4 bytes in so that the node header just written survives.
  std::fill(path.begin() + static_cast<std::ptrdiff_t>(ipv4) + 4, path.end(), 0);
  // The protocol is at 4 (header) + 4 + 4 (addresses) + 2 + 2 (ports) = 16, low byte first;
  // protocol 17 is stored as 11 00.
  path[ipv4 + 16] = static_cast<uint8_t>(protocol);
  path[ipv4 + 17] = static_cast<uint8_t>(protocol >> 8);
  const size_t uriNode = path.size();
  Append(path, [&](uint8_t *b, ssize_t s) {
    // The URI is stored without a terminator, so its length follows from the node's: 20 characters
    // give a node of 24 bytes.
    return efidp_make_generic(b, s, EFIDP_MESSAGE_TYPE, 24, static_cast<ssize_t>(4 + uri.size()));
  });
  std::copy(uri.begin(), uri.end(), path.begin() + static_cast<std::ptrdiff_t>(uriNode) + 4);
  End(path);
  return path;
}

}  // namespace efiboot_peer
