/*
 * Builds controllers to test against: PCI function specs that differ from the defaults only in IDs
 * and class, and a vendor device that puts its device path on a handle of its own.
 */
#include "platform_sim/devices/platform_controllers.h"

#include <algorithm>

#include "firmware_support/uefi/protocols/vendor_device.h"
#include "platform_sim/platform.h"

namespace sim {

namespace {

PciFunctionSpec ClassSpec(uint8_t base_class, uint8_t sub_class, uint16_t vendor_id, uint16_t device_id) {
  PciFunctionSpec spec;
  spec.vendor_id = vendor_id;
  spec.device_id = device_id;
  spec.base_class = base_class;
  spec.sub_class = sub_class;
  return spec;
}

}  // namespace

PciFunctionSpec HdAudioFunctionSpec(uint16_t vendor_id, uint16_t device_id) {
  return ClassSpec(0x04, 0x03, vendor_id, device_id);
}

PciFunctionSpec RaidFunctionSpec(uint16_t vendor_id, uint16_t device_id) {
  return ClassSpec(0x01, 0x04, vendor_id, device_id);
}

VendorDevice::VendorDevice(Platform &platform, const EFI_GUID &node_guid, size_t data_size,
                           bool with_protocol) {
  const std::vector<UINT8> data(data_size, 0);
  original_ = DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, node_guid, data.data(), data.size()).Build();
  path_ = std::make_unique<uint8_t[]>(original_.size());
  // The handle gets this copy, so original_ keeps the built bytes even if the installed path is
  // changed in place.
  std::copy(original_.begin(), original_.end(), path_.get());
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  // handle_ is still null here, so this call creates the handle; the next install adds to the same
  // one.
  bs->InstallProtocolInterface(&handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, path_.get());
  if (with_protocol)
    bs->InstallProtocolInterface(&handle_, &VendorDeviceProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
}

}  // namespace sim
