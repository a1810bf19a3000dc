/*
 * Enumerates PCI functions when a root bridge is connected, through a UEFI driver binding.
 * Supported accepts only handles of the bus's root bridges that are not yet in started_. Start
 * claims the bridge, has the bus enumerate it, ties the resulting functions to it as children and
 * only then adds it to started_. Since Stop refuses, a started bridge stays started.
 */
#include "platform_sim/fast_boot/pci_bus_driver.h"

#include <algorithm>

#include "firmware_support/uefi/protocols/pci_io.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/platform.h"

namespace sim {

PciBusDriver::PciBusDriver(Platform &platform, PciBus &bus) : platform_(platform), bus_(bus) {
  binding_.Set(this, Supported, Start, Stop, 0x10);
}

EFI_STATUS PciBusDriver::Install() { return binding_.Install(platform_.BootServices()); }

PciRootBridge *PciBusDriver::RootOf(EFI_HANDLE Controller) const {
  // Matching is by handle identity; the bus keeps ownership of the returned bridge, and null means
  // the handle is not a root bridge.
  for (const auto &root : bus_.RootBridges())
    if (root->Handle() == Controller) return root.get();
  return nullptr;
}

EFI_STATUS EFIAPI PciBusDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *) {
  PciBusDriver &self = Of(This);
  if (self.RootOf(Controller) == nullptr) return EFI_UNSUPPORTED;
  if (std::find(self.started_.begin(), self.started_.end(), Controller) != self.started_.end())
    return EFI_ALREADY_STARTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciBusDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *) {
  PciBusDriver &self = Of(This);
  PciRootBridge *root = self.RootOf(Controller);
  if (root == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES *bs = self.platform_.BootServices();
  void *iface = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &iface,
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  // Enumeration has to come before the loop below, which needs the functions' handles.
  status = self.bus_.EnumerateRoot(*root);
  if (EFI_ERROR(status)) return status;
  for (const auto &fn : self.bus_.Functions()) {
    // The bus lists functions of all its root bridges, so those behind another bridge are skipped,
    // as are those without a handle, which cannot be a child.
    if (&fn->RootBridge() != root || fn->Handle() == nullptr) continue;
    // Opening on behalf of the child records the parent-child link that a recursive connect
    // follows.
    bs->OpenProtocol(Controller, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &iface, This->DriverBindingHandle,
                     fn->Handle(), EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  // Only a completed start is counted, so with two bridges and one failed enumeration,
  // Enumerations() gives 1.
  self.started_.push_back(Controller);
  return EFI_SUCCESS;
}

// The functions stay: a platform's PCI devices do not go away when the bridge is disconnected.
EFI_STATUS EFIAPI PciBusDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

}  // namespace sim
