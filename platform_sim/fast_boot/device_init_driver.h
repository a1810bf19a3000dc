// A driver for the platform's PCI functions whose only work is the time its device takes to come
// up: Start advances the virtual clock by what the function's class costs, once per function
// until it is stopped. With it, a boot that connects fewer devices takes less simulated time, as
// on hardware. Supported answers EFI_ALREADY_STARTED for a running function, as drivers do.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "platform_sim/devices/owned_driver_binding.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim {

class Platform;

struct DeviceInitCost {
  uint8_t base_class;
  uint8_t subclass;  // 0xFF: any
  uint64_t microseconds;
};

struct DeviceInitStart {
  DevicePathBytes path;
  uint64_t time_us;  // when Start began
};

class DeviceInitDriver {
 public:
  DeviceInitDriver(Platform &platform, std::vector<DeviceInitCost> costs);
  ~DeviceInitDriver();
  DeviceInitDriver(const DeviceInitDriver &) = delete;
  DeviceInitDriver &operator=(const DeviceInitDriver &) = delete;

  EFI_STATUS Install();
  const std::vector<DeviceInitStart> &Starts() const { return starts_; }

 private:
  using Binding = OwnedDriverBinding<DeviceInitDriver>;
  static DeviceInitDriver &Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return Binding::OwnerOf(This); }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *Children);
  const DeviceInitCost *CostOf(EFI_HANDLE Controller) const;

  Platform &platform_;
  std::vector<DeviceInitCost> costs_;
  Binding binding_{};
  std::vector<EFI_HANDLE> running_;
  std::vector<DeviceInitStart> starts_;
};

}  // namespace sim
