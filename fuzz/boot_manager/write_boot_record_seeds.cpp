// Seeds for boot_record_fuzz: "FastBootOption" values as the recorder writes them, "LastBoot"
// records, and Boot#### values of the kinds the recorder treats apart.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/boot_manager/core/load_options/load_option_bytes.h"

using namespace load_option_test;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  // The path is used twice: bare with a number after it in the first seed, and inside a whole load
  // option in the fourth.
  const Bytes shortForm = HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi");
  const Bytes usbFile =
      sim::DevicePathBuilder().Append(UsbPath(2)).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
  // All 38 bytes are zero except the three set below.
  Bytes lastBoot(38, 0);
  lastBoot[0] = 3;
  lastBoot[2] = 1;
  lastBoot[7] = 5;
  // The first two entries are a device path followed by a 32-bit number, and the second adds a
  // firmware prefix after that.
  const Bytes seeds[] = {
      Concat({shortForm, U32(0)}),
      Concat({usbFile, U32(4), FirmwarePrefix()}),
      lastBoot,
      LoadOption(1, u"debian", shortForm, Bytes{'W', 0, 1}),
      LoadOption(1, u"USB", usbFile, Concat({FirmwarePrefix(), {0x11}})),
      LoadOption(1, u"Hard Drive", BbsPath(0x80)),
      LoadOption(1, u"UEFI: PXE IPv4", PxePath(), FirmwarePrefix()),
      LoadOption(0, u"off", usbFile),
  };
  int n = 0;
  for (const Bytes &seed : seeds) {
    // Numbering follows the array, giving seed0 to seed7, so inserting an entry renames those
    // after it. SEED_DIR must exist, as ofstream creates no directories.
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
