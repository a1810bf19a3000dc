// A device driver as the connection steps meet one: it manages controllers whose device paths it
// knows, and Start installs the protocols the model gives on the controller itself (a PS/2
// keyboard's text input on its Acpi(PNP0303) handle) rather than on a child. Stop takes them away
// again and closes what Start opened, as UEFI device drivers do.
#pragma once

#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "platform_sim/devices/owned_driver_binding.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim {

class Platform;

class ControllerDeviceDriver {
 public:
  struct DeviceProtocol {
    const EFI_GUID *guid;
    void *interface;
  };

  ControllerDeviceDriver(Platform &platform, std::string name, UINT32 version = 0x10);
  ControllerDeviceDriver(const ControllerDeviceDriver &) = delete;
  ControllerDeviceDriver &operator=(const ControllerDeviceDriver &) = delete;

  // The controller with this whole path gets these protocols when the driver starts on it.
  void AddDevice(const DevicePathBytes &path, std::vector<DeviceProtocol> protocols);
  EFI_STATUS Install();

  // Paths of the controllers started, in order (a stop and a new start count again).
  const std::vector<DevicePathBytes> &Started() const { return started_; }

 private:
  struct Device {
    DevicePathBytes path;
    std::vector<DeviceProtocol> protocols;
    EFI_HANDLE controller = nullptr;  // while started
  };
  using Binding = OwnedDriverBinding<ControllerDeviceDriver>;
  static ControllerDeviceDriver &Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return Binding::OwnerOf(This); }
  Device *Find(EFI_HANDLE controller);
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *Children);

  Platform &platform_;
  std::string name_;
  Binding binding_{};
  std::vector<Device> devices_;
  std::vector<DevicePathBytes> started_;
};

}  // namespace sim
