// Seeds for device_readers_fuzz: the identify data the simulated disks answer with, the device
// paths of a laptop's boot devices, and language lists.
#include <fstream>
#include <string>
#include <vector>

#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/devices/ata_disk.h"
#include "platform_sim/devices/nvme_controller.h"

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// next seed is written.
void Write(const std::string &dir, const std::string &name, const std::vector<UINT8> &bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  auto ata = sim::MakeAtaIdentifyData("WD-WX12345678", "WDC WD10SPZX");
  // Write takes a vector of bytes, so the identify block is copied through its iterators.
  Write(dir, "ata_identify", std::vector<UINT8>(ata.begin(), ata.end()));
  Write(dir, "nvme_identify",
        sim::NvmeController(0x144D, "S4EWNX0R123456", "Samsung SSD 980", {1}).IdentifyControllerData());
  // The initializer sets three bytes and the language zeroes the other 13, so the signature is the
  // same on every run.
  const UINT8 sig[16] = {1, 2, 3};
  const UINT8 mac[6] = {0, 0x1B, 0x21, 1, 2, 3};
  const UINT8 ip4[4] = {10, 0, 0, 1};
  Write(dir, "usb_partition",
        sim::DevicePathBuilder()
            .PciRoot(0)
            .Pci(0x14, 0)
            .Usb(1, 0)
            .HardDrive(1, 2048, 4096, sig)
            .FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")
            .Build());
  // The nodes run from the PCI root outward to the URI, and ip4 fills both address arguments.
  Write(dir, "http_ipv4",
        sim::DevicePathBuilder()
            .PciRoot(0)
            .Pci(0x1F, 6)
            .Mac(mac, 1)
            .Ipv4(ip4, ip4)
            .Uri("http://boot/x.efi")
            .Build());
  Write(dir, "wifi",
        sim::DevicePathBuilder().PciRoot(0).Pci(0x14, 3).Wifi("home").Ipv4(ip4, ip4).Uri("").Build());
  Write(dir, "nvme", sim::DevicePathBuilder().PciRoot(0).Pci(0x1D, 0).NvmeNamespace(1, 0).Build());
  // The shell path is a constant object, not a byte vector, so its raw bytes are copied. sizeof
  // must name the object, since sizeof shell would give the size of a pointer.
  const auto *shell = reinterpret_cast<const UINT8 *>(&kBuiltInShellPath);
  Write(dir, "shell", std::vector<UINT8>(shell, shell + sizeof kBuiltInShellPath));
  // These eleven characters spell en-US;fr-FR, and the file holds no terminating zero.
  Write(dir, "languages", {'e', 'n', '-', 'U', 'S', ';', 'f', 'r', '-', 'F', 'R'});
  return 0;
}
