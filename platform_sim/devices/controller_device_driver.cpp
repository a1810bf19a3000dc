/*
 * Acts as a UEFI device driver for controllers recognised by their whole device path. Supported
 * looks the controller up and checks that it is idle, Start opens its path and installs the
 * configured protocols on the controller's own handle, and Stop reverses both. The controller
 * field of each entry ties the three together: it is set at the end of a successful Start and
 * cleared by Stop.
 */
#include "platform_sim/devices/controller_device_driver.h"

#include "platform_sim/platform.h"

namespace sim {

ControllerDeviceDriver::ControllerDeviceDriver(Platform &platform, std::string name, UINT32 version)
    : platform_(platform), name_(std::move(name)) {
  binding_.Set(this, Supported, Start, Stop, version);
}

void ControllerDeviceDriver::AddDevice(const DevicePathBytes &path, std::vector<DeviceProtocol> protocols) {
  devices_.push_back({path, std::move(protocols), nullptr});
}

EFI_STATUS ControllerDeviceDriver::Install() { return binding_.Install(platform_.BootServices()); }

// Matches on the path's bytes, not on the handle, so devices can be added before their controllers
// exist. Returns null for a controller without a path or with one that was not added.
ControllerDeviceDriver::Device *ControllerDeviceDriver::Find(EFI_HANDLE controller) {
  void *path = nullptr;
  if (platform_.BootServices()->HandleProtocol(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path) !=
      EFI_SUCCESS)
    return nullptr;
  const DevicePathBytes bytes = CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path));
  for (Device &d : devices_)
    if (d.path == bytes) return &d;
  return nullptr;
}

// A device driver produces no children: a remaining path other than the end node is not its.
EFI_STATUS EFIAPI ControllerDeviceDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                                    EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (Remaining != nullptr && Remaining->Type != END_DEVICE_PATH_TYPE) return EFI_UNSUPPORTED;
  Device *d = Of(This).Find(Controller);
  if (d == nullptr) return EFI_UNSUPPORTED;
  // Lets a caller tell a device already managed here from one this driver does not know.
  return d->controller != nullptr ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControllerDeviceDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                                EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  ControllerDeviceDriver &self = Of(This);
  // Repeating the check guarantees that Find below returns an entry. Each refusal, an already
  // started device included, is reported as EFI_UNSUPPORTED.
  if (Supported(This, Controller, Remaining) != EFI_SUCCESS) return EFI_UNSUPPORTED;
  Device &d = *self.Find(Controller);
  EFI_BOOT_SERVICES *bs = self.platform_.BootServices();
  void *path = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path,
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // EFI_ALREADY_STARTED is a failure here, unlike in a bus driver, since there are no further
  // children to add.
  if (status != EFI_SUCCESS) return status;
  for (const DeviceProtocol &p : d.protocols) {
    // Controller is not null, so the protocols join the existing handle and no new one is created.
    status = bs->InstallProtocolInterface(&Controller, p.guid, EFI_NATIVE_INTERFACE, p.interface);
    if (status != EFI_SUCCESS) return status;
  }
  // Set after the last protocol is in place; from here on Supported reports the device as started
  // and Stop accepts it.
  d.controller = Controller;
  self.started_.push_back(d.path);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControllerDeviceDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                               UINTN, EFI_HANDLE *) {
  ControllerDeviceDriver &self = Of(This);
  Device *d = self.Find(Controller);
  // Refuses a controller that is unknown or not started, so protocols are not removed twice.
  if (d == nullptr || d->controller != Controller) return EFI_DEVICE_ERROR;
  EFI_BOOT_SERVICES *bs = self.platform_.BootServices();
  for (const DeviceProtocol &p : d->protocols)
    bs->UninstallProtocolInterface(Controller, p.guid, p.interface);
  d->controller = nullptr;
  return bs->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}

}  // namespace sim
