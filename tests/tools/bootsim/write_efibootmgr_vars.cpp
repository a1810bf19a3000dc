// Writes the variable directory scenarios/vars/efibootmgr_laptop: the boot options of an
// anonymised laptop as efibootmgr's library (libefiboot, Debian's efivar) builds them, in the
// efivarfs layout (4 attribute bytes, then the data): shim on a GPT disk, a PXE and a USB option
// and a firmware option for a group of two legacy disks, whose members libefiboot builds too.
// A test runs it again and compares, so the fixture stays what the library writes.
extern "C" {
#include <efivar/efiboot.h>
#include <efivar/efivar.h>
}

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Calls make twice: with no buffer it returns the size needed, then it writes into the space added
// at the end of path. The pointer is taken after the resize because growing may move the storage.
// Added bytes start as zero, so whatever make leaves unwritten stays zero.
template <typename Make>
void Append(Bytes &path, Make make) {
  const ssize_t need = make(nullptr, 0);
  const size_t at = path.size();
  path.resize(at + static_cast<size_t>(need));
  make(path.data() + at, need);
}

// Closes a path; without this node a reader cannot tell where the path stops.
void End(Bytes &p) {
  Append(p, [](uint8_t *b, ssize_t s) { return efidp_make_end_entire(b, s); });
}
void PciRoot(Bytes &p) {
  Append(p, [](uint8_t *b, ssize_t s) { return efidp_make_acpi_hid(b, s, EFIDP_ACPI_PCI_ROOT_HID, 0); });
}
void Pci(Bytes &p, uint8_t device, uint8_t function) {
  Append(p, [&](uint8_t *b, ssize_t s) { return efidp_make_pci(b, s, device, function); });
}
// A BBS node: device type, status 0, a description.
void Bbs(Bytes &p, uint16_t type, const std::string &text) {
  // Remembers where the node starts, since the library writes only its header and the fields are
  // filled in by offset. The size is 4 bytes of header, 2 of type, 2 of status, the text and its
  // terminator: 27 for the 18 characters of "SATA0: ST1000LM035".
  const size_t at = p.size();
  Append(p, [&](uint8_t *b, ssize_t s) {
    return efidp_make_generic(b, s, EFIDP_BIOS_BOOT_TYPE, EFIDP_BIOS_BOOT,
                              static_cast<ssize_t>(8 + text.size() + 1));
  });
  // The type is stored low byte first; the status at offsets 6 and 7 and the final terminator keep
  // the zeros from the resize.
  p[at + 4] = static_cast<uint8_t>(type);
  p[at + 5] = static_cast<uint8_t>(type >> 8);
  for (size_t i = 0; i < text.size(); ++i) p[at + 8 + i] = static_cast<uint8_t>(text[i]);
}

// Asks the library for the size first, then builds the option with the same arguments, so both
// calls must agree. The copy and the casts are there because its parameters are not const. Empty
// data is passed as a null pointer with size 0.
Bytes Option(uint32_t attributes, const Bytes &path, const std::string &description, const Bytes &data) {
  std::string text = description;
  auto *dp = reinterpret_cast<efidp>(const_cast<uint8_t *>(path.data()));
  auto *opt = data.empty() ? nullptr : const_cast<uint8_t *>(data.data());
  const ssize_t need = efi_loadopt_create(nullptr, 0, attributes, dp, static_cast<ssize_t>(path.size()),
                                          reinterpret_cast<unsigned char *>(text.data()), opt, data.size());
  Bytes out(static_cast<size_t>(need));
  efi_loadopt_create(out.data(), need, attributes, dp, static_cast<ssize_t>(path.size()),
                     reinterpret_cast<unsigned char *>(text.data()), opt, data.size());
  return out;
}

// Optional data of the PXE and USB options and of both disk members; the debian option has none.
const Bytes kFirmware = {0x00, 0x00, 0x42, 0x4F};
// Opens the optional data of the group option, ahead of its members.
const Bytes kGroup = {0x00, 0x00, 0x47, 0x4F};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length counts the 8 bytes in front as well as the nested option, so adding it to a member's
// start gives the next member. A nested option of 100 bytes gives 108, stored as 6C 00 00 00.
Bytes Member(const Bytes &nested) {
  const uint32_t length = static_cast<uint32_t>(8 + nested.size());
  Bytes out = {0x00,
               0x00,
               0x4E,
               0x4F,
               static_cast<uint8_t>(length),
               static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 24)};
  return Concat({out, nested});
}

// Only the low byte of the attributes is stored, so they must stay below 256; 7 becomes 07 00 00
// 00. The directory must exist already: if the file cannot be opened, the stream stays failed and
// the result is false.
bool Write(const std::string &dir, const std::string &name, uint32_t attributes, const Bytes &data) {
  std::ofstream out(dir + "/" + name + "-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::ios::binary);
  const uint8_t head[4] = {static_cast<uint8_t>(attributes), 0, 0, 0};
  out.write(reinterpret_cast<const char *>(head), 4);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];

  // A fixed partition GUID, so that every run writes the same bytes and the comparison holds.
  uint8_t esp[16] = {0x6B, 0x1D, 0x4A, 0x30, 0x52, 0x1E, 0x4C, 0x4D,
                     0x9A, 0x61, 0x2C, 0x3B, 0x4D, 0x5E, 0x6F, 0x70};
  // The path starts at the partition, with no PCI nodes before it: partition 1 from block 2048,
  // 1048576 blocks long, found by its GUID.
  Bytes shim;
  Append(shim, [&](uint8_t *b, ssize_t s) {
    return efidp_make_hd(b, s, 1, 2048, 1048576, esp, EFIDP_HD_FORMAT_GPT, EFIDP_HD_SIGNATURE_GUID);
  });
  std::string file = "\\EFI\\debian\\shimx64.efi";
  Append(shim, [&](uint8_t *b, ssize_t s) { return efidp_make_file(b, s, file.data()); });
  End(shim);

  const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  Bytes pxe;
  PciRoot(pxe);
  // Two PCI nodes in a row mean a device behind a bridge: the bridge is 1C.0 and the network card
  // is 0.0 on its far side.
  Pci(pxe, 0x1C, 0);
  Pci(pxe, 0, 0);
  Append(pxe, [&](uint8_t *b, ssize_t s) { return efidp_make_mac_addr(b, s, 1, mac, 6); });
  End(pxe);

  Bytes usb;
  PciRoot(usb);
  Pci(usb, 0x14, 0);
  // The generic USB node is 6 bytes: the header, the parent port at offset 4 and the interface at
  // offset 5. Port 3 is set by hand below and the interface stays 0.
  const size_t port = usb.size();
  Append(usb, [](uint8_t *b, ssize_t s) {
    return efidp_make_generic(b, s, EFIDP_MESSAGE_TYPE, EFIDP_MSG_USB, 6);
  });
  usb[port + 4] = 3;
  End(usb);

  Bytes hddGroup, sata0, sata1;
  Bbs(hddGroup, 2, "");
  End(hddGroup);
  Bbs(sata0, 2, "SATA0: ST1000LM035");
  End(sata0);
  Bbs(sata1, 2, "SATA1: WDC WD5000");
  End(sata1);
  // Each member wraps a complete load option with its own path and optional data, and the whole
  // group then becomes the optional data of Boot0003.
  const Bytes group = Concat({kGroup, Member(Option(1, sata0, "SATA0: ST1000LM035", kFirmware)),
                              Member(Option(1, sata1, "SATA1: WDC WD5000", kFirmware))});

  // Non-volatile (1), boot service (2) and runtime access (4).
  const uint32_t nvBsRt = 7;
  // After the first failed write the rest are skipped, and files already written stay in the
  // directory.
  bool ok = Write(dir, "Boot0000", nvBsRt, Option(1, shim, "debian", {}));
  ok = ok && Write(dir, "Boot0001", nvBsRt,
                   Option(1, pxe, "UEFI: PXE IPv4 Intel(R) Ethernet Connection", kFirmware));
  ok = ok && Write(dir, "Boot0002", nvBsRt, Option(1, usb, "UEFI: USB Flash Disk", kFirmware));
  ok = ok && Write(dir, "Boot0003", nvBsRt, Option(1, hddGroup, "Hard Drive", group));
  // Four 16-bit numbers, low byte first, that list Boot0000 to Boot0003 in this order.
  ok = ok && Write(dir, "BootOrder", nvBsRt, Bytes{0, 0, 1, 0, 2, 0, 3, 0});
  ok = ok && Write(dir, "Timeout", nvBsRt, Bytes{5, 0});
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the variables\n", dir.c_str());
    return 1;
  }
  return 0;
}
