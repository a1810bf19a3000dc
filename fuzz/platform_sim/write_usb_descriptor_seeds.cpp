// Seeds for usb_descriptor_fuzz: the raw descriptors of the simulated mass-storage stick.
#include <fstream>
#include <string>

#include "platform_sim/devices/usb_device.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const auto d = sim::UsbDevice::MassStorage(0x0781, 0x5581, u"SanDisk", u"Ultra", u"4C530001230812118273");
  int n = 0;
  // Each call takes the next number, so the order of the calls below fixes the names: the device
  // descriptor becomes descriptor0, the languages descriptor2, and the strings start at
  // descriptor3.
  auto write = [&](const std::vector<UINT8> &bytes) {
    std::ofstream(std::string(argv[1]) + "/descriptor" + std::to_string(n++), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  };
  write(d.device);
  write(d.configuration);
  write(d.languages);
  for (const auto &[key, bytes] : d.strings) write(bytes);
  return 0;
}
