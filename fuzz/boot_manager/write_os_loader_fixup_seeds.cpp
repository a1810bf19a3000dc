// Seeds for os_loader_fixup_fuzz: the option sets the OS-loader fix-ups act on (an OS option with
// its firmware duplicate, a grub option first with its shim present, a shim first with its grub
// after it, a firmware option of a vanished GPT partition, Windows behind Linux on a resume, a
// hidden-marker path) in the fuzzer's input layout.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/boot_manager/core/load_options/load_option_bytes.h"

using namespace load_option_test;

namespace {

struct Option {
  bool lowerCase;
  Bytes bytes;
};

Bytes Input(UINT8 flags, UINT8 partitionFrom, std::initializer_list<Option> options) {
  Bytes input = {flags, partitionFrom};
  for (const Option &o : options) {
    input.push_back(o.lowerCase ? 1 : 0);
    input.push_back(static_cast<UINT8>(o.bytes.size()));
    input.push_back(static_cast<UINT8>(o.bytes.size() >> 8));
    input.insert(input.end(), o.bytes.begin(), o.bytes.end());
  }
  return input;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  const Bytes shim = HardDiskFilePath(1, u"\\EFI\\debian\\shimx64.efi");
  const Bytes grub = HardDiskFilePath(1, u"\\EFI\\debian\\grubx64.efi");
  const Bytes fedoraShim = HardDiskFilePath(1, u"\\EFI\\fedora\\shim.efi");
  const Bytes windows = HardDiskFilePath(2, u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", 0x22);
  const Bytes seeds[] = {
      Input(0, 0,
            {{false, LoadOption(1, u"debian", shim)},
             {true, LoadOption(1, u"debian", shim, FirmwarePrefix())},
             {false, LoadOption(1, u"UEFI: PXE IPv4", PxePath(), FirmwarePrefix())}}),
      Input(2, 0,
            {{false, LoadOption(1, u"debian", grub, Text(u"kept"))},
             {false, LoadOption(1, u"Windows Boot Manager", windows)}}),
      Input(2, 0,
            {{false, LoadOption(1, u"Fedora", fedoraShim)}, {false, LoadOption(1, u"other", UsbPath(1))}}),
      Input(2, 0, {{false, LoadOption(1, u"debian", shim)}, {false, LoadOption(1, u"debian", grub)}}),
      Input(0, 9,
            {{false, LoadOption(1, u"debian", shim, FirmwarePrefix())},
             {false, LoadOption(1, u"USB", UsbPath(2), FirmwarePrefix())}}),
      Input(3, 1,
            {{false, LoadOption(1, u"debian", grub)},
             {false, LoadOption(1, u"Windows Boot Manager", windows, Bytes{'W', 0, 0, 0})}}),
      Input(0, 0,
            {{false, LoadOption(9, u"UEFI: USB", Concat({HiddenMarkerPath(), shim}), FirmwarePrefix())},
             {false, LoadOption(1, u"debian", shim, Text(u"\\fwupdx64.efi"))}}),
  };
  int n = 0;
  for (const Bytes &seed : seeds) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary);
    out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
