// The simulated USB device's descriptor checks over any bytes a device might return: a string is
// accepted only when its length byte is even and inside the bytes, and then holds exactly
// (bLength - 2) / 2 characters; a device descriptor only with length 18 and type 1.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform_sim/devices/usb_descriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<UINT8> bytes(data, data + size);
  if (auto text = sim::ParseUsbStringDescriptor(bytes)) {
    if (size < 2 || data[1] != 3 || data[0] > size || data[0] % 2 != 0 || text->size() != (data[0] - 2u) / 2)
      std::abort();
  }
  if (auto device = sim::ParseUsbDeviceDescriptor(bytes)) {
    if (size < 18 || device->Length != 18 || device->DescriptorType != 1) std::abort();
  }
  sim::ParseUsbLanguageTable(bytes);
  return 0;
}
