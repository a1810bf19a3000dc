// A bus driver as the connection steps meet one: for every parent path it knows, it creates child
// handles (the parent's path followed by one node, with the protocols the model gives) when a
// connect asks for that node, or all of them when the connect names no remaining path. Stop
// removes the children it is handed, and without children releases the parent, as UEFI bus
// drivers do; what it started is recorded in order for tests and reports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "platform_sim/devices/owned_driver_binding.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim {

class Platform;

class ChildDeviceDriver {
 public:
  struct ChildProtocol {
    const EFI_GUID *guid;
    void *interface;
  };

  ChildDeviceDriver(Platform &platform, std::string name, UINT32 version = 0x10);
  ~ChildDeviceDriver();
  ChildDeviceDriver(const ChildDeviceDriver &) = delete;
  ChildDeviceDriver &operator=(const ChildDeviceDriver &) = delete;

  // `node` is a path of one node (its end node is dropped). Children of one parent are created in
  // the order they were added.
  void AddChild(const DevicePathBytes &parent, const DevicePathBytes &node,
                std::vector<ChildProtocol> protocols = {});
  // Installs the driver binding on a handle of its own.
  EFI_STATUS Install();
  // The handle of the driver binding once installed (NULL before).
  EFI_HANDLE BindingHandle() const { return binding_.protocol.DriverBindingHandle; }

  // Whole paths of the children created, in creation order (removed ones included).
  const std::vector<DevicePathBytes> &Created() const { return created_; }
  // The live handle of the child with this whole path, or NULL.
  EFI_HANDLE ChildHandle(const DevicePathBytes &path) const;
  // Parents Start was called on, in order (each call once).
  const std::vector<DevicePathBytes> &StartedParents() const { return started_; }

 private:
  struct Child;
  using Binding = OwnedDriverBinding<ChildDeviceDriver>;
  static ChildDeviceDriver &Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return Binding::OwnerOf(This); }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *Children);

  // The children of Controller a connect with Remaining would create (none: empty).
  std::vector<Child *> Wanted(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining);
  EFI_STATUS Create(EFI_HANDLE Controller, Child &child);

  Platform &platform_;
  std::string name_;
  Binding binding_{};
  std::vector<std::unique_ptr<Child>> children_;
  std::vector<DevicePathBytes> created_;
  std::vector<DevicePathBytes> started_;
};

}  // namespace sim
