// A USB device behind the USB bus driver: its USB I/O protocol hands out the device,
// configuration, interface and string descriptors the device returned, after the checks the bus
// driver makes; a damaged descriptor is refused (EFI_DEVICE_ERROR), never read past.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "firmware_support/uefi/protocols/usb_io.h"

namespace sim {

class Platform;

class UsbDevice {
 public:
  // Raw descriptors as the device answers GET_DESCRIPTOR.
  struct Descriptors {
    std::vector<UINT8> device;
    std::vector<UINT8> configuration;  // configuration, interface and endpoint descriptors in one block
    std::vector<UINT8> languages;      // string descriptor 0
    std::map<std::pair<UINT16, UINT8>, std::vector<UINT8>> strings;  // by (language, index)
  };

  // A mass-storage stick (class 0 at device level, interface class 8, SCSI, bulk-only) with
  // manufacturer, product and serial number strings in US English (indices 1, 2, 3; a serial
  // of "" leaves iSerialNumber 0).
  static Descriptors MassStorage(UINT16 vendorId, UINT16 productId, const std::u16string &manufacturer,
                                 const std::u16string &product, const std::u16string &serial);

  UsbDevice(Platform &platform, Descriptors descriptors);
  UsbDevice(const UsbDevice &) = delete;
  UsbDevice &operator=(const UsbDevice &) = delete;

  EFI_USB_IO_PROTOCOL *UsbIo() { return &interface_.protocol; }
  Descriptors &Raw() { return descriptors_; }

 private:
  struct Interface {
    EFI_USB_IO_PROTOCOL protocol;  // first: This is the interface
    UsbDevice *owner;
  };
  static UsbDevice &Of(EFI_USB_IO_PROTOCOL *This) { return *reinterpret_cast<Interface *>(This)->owner; }
  static EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                               EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This,
                                               EFI_USB_CONFIG_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This,
                                                  EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index,
                                                 EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor);
  static EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID,
                                               CHAR16 **String);
  static EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                                 UINT16 *TableSize);
  static EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *This);

  // The descriptor of `type` at position `index` in the configuration block, walking it by its
  // length bytes; empty when absent or damaged.
  std::vector<UINT8> FromConfiguration(UINT8 type, unsigned index) const;

  Platform &platform_;
  Descriptors descriptors_;
  Interface interface_{};
  std::vector<UINT16> languageTable_;
};

}  // namespace sim
