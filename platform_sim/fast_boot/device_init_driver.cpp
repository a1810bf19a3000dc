/*
 * Simulates device start-up time for PCI functions through a UEFI driver binding. Supported and
 * Start both look the controller up in the cost table by its class code; Start then claims PCI
 * I/O, logs the start and advances the virtual clock, and Stop undoes the claim. The list of
 * running handles links the three, while the log of starts only grows.
 */
#include "platform_sim/fast_boot/device_init_driver.h"

#include <algorithm>

#include "firmware_support/uefi/protocols/pci_io.h"
#include "platform_sim/platform.h"

namespace sim {

namespace {

DevicePathBytes PathOfHandle(EFI_BOOT_SERVICES *bs, EFI_HANDLE handle) {
  void *path = nullptr;
  // A handle without a device path gives an empty path, so Start can still log it.
  if (EFI_ERROR(bs->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)) || path == nullptr)
    return {};
  return CopyDevicePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path));
}

}  // namespace

DeviceInitDriver::DeviceInitDriver(Platform &platform, std::vector<DeviceInitCost> costs)
    : platform_(platform), costs_(std::move(costs)) {
  binding_.Set(this, Supported, Start, Stop, 0x10);
}

DeviceInitDriver::~DeviceInitDriver() = default;

EFI_STATUS DeviceInitDriver::Install() { return binding_.Install(platform_.BootServices()); }

// Null means that this driver does not handle the controller. Otherwise the result points into
// costs_, which stays unchanged after construction.
const DeviceInitCost *DeviceInitDriver::CostOf(EFI_HANDLE Controller) const {
  void *iface = nullptr;
  if (EFI_ERROR(platform_.BootServices()->HandleProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &iface)) ||
      iface == nullptr)
    return nullptr;
  auto *pciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
  UINT32 classCode = 0;
  if (EFI_ERROR(pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, PCI_REVISION_ID_OFFSET, 1, &classCode)))
    return nullptr;
  // The 32-bit read starts at the revision byte, so the class bytes lie on top: 0x01060100 gives
  // base class 0x01 and subclass 0x06.
  const uint8_t base = static_cast<uint8_t>(classCode >> 24), sub = static_cast<uint8_t>(classCode >> 16);
  // The first match wins, so an entry for one subclass must come before a 0xFF entry of the same
  // base class.
  for (const DeviceInitCost &c : costs_)
    if (c.base_class == base && (c.subclass == 0xFF || c.subclass == sub)) return &c;
  return nullptr;
}

EFI_STATUS EFIAPI DeviceInitDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL *) {
  DeviceInitDriver &self = Of(This);
  if (self.CostOf(Controller) == nullptr) return EFI_UNSUPPORTED;
  if (std::find(self.running_.begin(), self.running_.end(), Controller) != self.running_.end())
    return EFI_ALREADY_STARTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DeviceInitDriver::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *) {
  DeviceInitDriver &self = Of(This);
  const DeviceInitCost *cost = self.CostOf(Controller);
  if (cost == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES *bs = self.platform_.BootServices();
  void *pciIo = nullptr;
  // Held by the driver, as a real one holds it, so that a disconnect stops it.
  const EFI_STATUS opened =
      bs->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &pciIo, This->DriverBindingHandle, Controller,
                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  // A refused open returns before anything is logged or charged to the clock.
  if (EFI_ERROR(opened)) return opened;
  // The time is taken before the clock advances: at 1000 with a cost of 500, the log says 1000 and
  // the clock ends at 1500.
  self.starts_.push_back({PathOfHandle(bs, Controller), self.platform_.Clock().Microseconds()});
  self.platform_.Clock().Advance(cost->microseconds);
  self.running_.push_back(Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DeviceInitDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                                         EFI_HANDLE *) {
  DeviceInitDriver &self = Of(This);
  // Once erased, the handle can be accepted by Supported again, and a restart logs a second entry
  // and costs the time again.
  std::erase(self.running_, Controller);
  return self.platform_.BootServices()->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                                      This->DriverBindingHandle, Controller);
}

}  // namespace sim
