// Seeds for option_order_fuzz: runs of records (UINT16 length, a Boot#### value) as a laptop's
// variables hold them: OS loaders, firmware USB and network options, a legacy group, the built-in
// shell, HTTP options of the kinds the platform hides, Windows To Go.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform_sim/boot/device_path_bytes.h"
#include "tests/boot_manager/core/load_options/load_option_bytes.h"

using namespace load_option_test;

namespace {

// Joins the options into one run, each behind its own length, so a reader can step from record to
// record without parsing the options.
Bytes Records(std::initializer_list<Bytes> options) {
  Bytes out;
  for (const Bytes &o : options) {
    // The length goes low byte first: an option of 300 bytes (0x012C) starts with 0x2C, 0x01. Only
    // 16 bits are kept, so an option must stay below 65536 bytes.
    out.push_back(static_cast<UINT8>(o.size()));
    out.push_back(static_cast<UINT8>(o.size() >> 8));
    out.insert(out.end(), o.begin(), o.end());
  }
  return out;
}

Bytes HttpUri() {
  const UINT8 mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  const std::string uri = "http://boot/x.efi";
  // With the 4-byte node header these 23 zero bytes make the 27-byte IPv4 node of the UEFI
  // specification, with no address set.
  const Bytes ipv4(23, 0);
  return sim::DevicePathBuilder()
      .PciRoot(0)
      .Pci(0x1C, 0)
      .Mac(mac, 1)
      .Node(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, ipv4.data(), ipv4.size())
      .Node(MESSAGING_DEVICE_PATH, MSG_URI_DP, uri.data(), uri.size())
      .Build();
}

// The path names no disk or file: a single vendor-defined media node carries the GUID that
// identifies the shell.
Bytes Shell() {
  const EFI_GUID shell = FW_GUID(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12);
  return sim::DevicePathBuilder().Vendor(MEDIA_DEVICE_PATH, shell).Build();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  const Bytes hdd = BbsPath(2, "HDD");
  // A full path from the USB device down to the file on its partition, shared by the three Windows
  // To Go options.
  const Bytes usbDisk = sim::DevicePathBuilder()
                            .Append(UsbPath(3))
                            .Append(HardDiskFilePath(1, u"\\EFI\\BOOT\\BOOTX64.EFI"))
                            .Build();
  // Each entry is a whole run, so a file holds several options at once. In the third run one HTTP
  // option has the long adapter name over a PXE path, while the other has a plain name over a path
  // with a URI node. The first and last Windows To Go options are equal in name and path, and the
  // one between them differs only by its longer name.
  const Bytes seeds[] = {
      Records({LoadOption(1, u"Windows Boot Manager",
                          HardDiskFilePath(1, u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")),
               LoadOption(1, u"debian", HardDiskFilePath(2, u"\\EFI\\debian\\shimx64.efi")),
               LoadOption(1, u"UEFI: PXE IPv4", PxePath(), FirmwarePrefix())}),
      Records({LoadOption(1, u"Hard Drive", hdd,
                          Concat({GroupPrefix(), MemberRecord(MemberOption(1, u"SATA0", hdd)),
                                  MemberRecord(MemberOption(1, u"SATA1", hdd))})),
               LoadOption(1, u"CD", BbsPath(3)), LoadOption(1, u"BEV", BbsPath(0x80)),
               LoadOption(1, u"EFI Shell", Shell(), FirmwarePrefix())}),
      Records({LoadOption(1, u"UEFI: HTTP IPv4 Realtek PCIe GBE Family Controller", PxePath()),
               LoadOption(1, u"UEFI: HTTP boot", HttpUri()),
               LoadOption(1, u"USB Entry for Windows To Go", usbDisk),
               LoadOption(1, u"USB Entry for Windows To Go Logo Test", usbDisk),
               LoadOption(1, u"USB Entry for Windows To Go", usbDisk)}),
  };
  int n = 0;
  for (const Bytes &seed : seeds) {
    // Three runs give seed0 to seed2.
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
