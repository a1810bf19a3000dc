// The PCI bus driver of a platform that finds its PCI functions when a root bridge is first
// connected: Start publishes the functions behind the root bridge and makes them its children
// (so a recursive connect of the bridge reaches them). Before that first connect no PCI I/O
// handle exists, as on hardware, so handle snapshots taken early in the BDS phase hold none.
#pragma once

#include <vector>

#include "firmware_support/uefi/protocols/driver_binding.h"
#include "platform_sim/devices/owned_driver_binding.h"

namespace sim {

class Platform;
class PciBus;
class PciRootBridge;

class PciBusDriver {
 public:
  PciBusDriver(Platform &platform, PciBus &bus);
  PciBusDriver(const PciBusDriver &) = delete;
  PciBusDriver &operator=(const PciBusDriver &) = delete;

  EFI_STATUS Install();
  // Root bridges enumerated, in order.
  size_t Enumerations() const { return started_.size(); }

 private:
  using Binding = OwnedDriverBinding<PciBusDriver>;
  static PciBusDriver &Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return Binding::OwnerOf(This); }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                EFI_HANDLE *Children);
  PciRootBridge *RootOf(EFI_HANDLE Controller) const;

  Platform &platform_;
  PciBus &bus_;
  Binding binding_{};
  std::vector<EFI_HANDLE> started_;
};

}  // namespace sim
