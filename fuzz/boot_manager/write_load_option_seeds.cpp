// Seeds for load_option_fuzz: typical options as Boot#### holds them, firmware prefixes, a group
// with members, and a few broken ones.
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
  const Bytes shim = HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi");
  // Both members of the group and the small option "g" share this path, so the SATA0 and SATA1
  // members differ in name and in the extra {1} only SATA0 gets.
  const Bytes hdd = BbsPath(2, "HDD");
  // The last two entries leave the defaults. "g" passes an explicit 0 to MemberRecord, and "short"
  // passes a length one below shim.size(), with {} holding the place of the optional data before
  // it. In the larger group one more byte, 0xA0, follows the last member record.
  const Bytes seeds[] = {
      LoadOption(1, u"debian", shim),
      LoadOption(1, u"Windows Boot Manager", HardDiskFilePath(1, u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
                 Bytes{'W', 'I', 'N', 'D', 'O', 'W', 'S', 0, 1, 0, 0, 0}),
      LoadOption(1, u"UEFI: PXE IPv4", PxePath(), FirmwarePrefix()),
      LoadOption(9, u"UEFI: USB", Concat({HiddenMarkerPath(), UsbPath(2)}),
                 Concat({FirmwarePrefix(), {0x11, 0x22}})),
      LoadOption(1, u"Hard Drive", BbsPath(2),
                 Concat({GroupPrefix(),
                         MemberRecord(MemberOption(1, u"SATA0", hdd, {1})),
                         MemberRecord(MemberOption(1, u"SATA1", hdd)),
                         {0xA0}})),
      LoadOption(1, u"g", hdd, Concat({GroupPrefix(), MemberRecord(MemberOption(1, u"m", hdd), 0)})),
      LoadOption(1, u"short", shim, {}, static_cast<int>(shim.size()) - 1),
  };
  int n = 0;
  for (const Bytes &seed : seeds) {
    // The counter gives seed0 to seed6 in array order.
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
