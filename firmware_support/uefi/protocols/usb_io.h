// USB I/O protocol (UEFI 2.x, "USB Support") and the standard descriptors it hands out
// (USB 2.0, chapter 9).
#pragma once

#include "firmware_support/uefi/system_table.h"

// Describes a USB interface as its driver sees it: the I/O table reports device, configuration,
// interface and endpoint descriptors into caller-supplied structures. String numbers found in
// those descriptors then go to UsbGetStringDescriptor with a language ID. The structures are
// packed because they mirror the bytes a device sends.
inline constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID =
    FW_GUID(0x2B2F68D6, 0x0CD2, 0x44CF, 0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75);

inline constexpr UINT8 USB_DESC_TYPE_DEVICE = 0x01;
inline constexpr UINT8 USB_DESC_TYPE_CONFIG = 0x02;
inline constexpr UINT8 USB_DESC_TYPE_STRING = 0x03;
inline constexpr UINT8 USB_DESC_TYPE_INTERFACE = 0x04;
inline constexpr UINT8 USB_DESC_TYPE_ENDPOINT = 0x05;
inline constexpr UINT16 kUsbLanguageEnglishUs = 0x0409;

#pragma pack(push, 1)
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string numbers, not text; 0 means that the device has no such
  // string.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);

struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Counts this descriptor plus the interface, endpoint and other descriptors that follow it on
  // the wire, so it normally exceeds the 9 bytes held here.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
// Packing matters here: the UINT16 member would otherwise round the size up to 10.
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 is the direction and the low four bits the number: 0x81 is IN endpoint 1, 0x01 is OUT
  // endpoint 1.
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);
#pragma pack(pop)

struct EFI_USB_IO_PROTOCOL {
  // The six transfer slots are untyped and only hold their places, 6 * 8 = 48 bytes before the
  // first typed member. Calling one needs its real signature first.
  void *UsbControlTransfer;
  void *UsbBulkTransfer;
  void *UsbAsyncInterruptTransfer;
  void *UsbSyncInterruptTransfer;
  void *UsbIsochronousTransfer;
  void *UsbAsyncIsochronousTransfer;
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor);
  EFI_STATUS(EFIAPI *UsbGetConfigDescriptor)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor);
  EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor);
  // EndpointIndex is a position from 0 to NumEndpoints - 1, not an endpoint address.
  EFI_STATUS(EFIAPI *UsbGetEndpointDescriptor)
  (EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex, EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor);
  // *String: a terminated pool string the caller frees.
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)
  (EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID, CHAR16 **String);
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)
  (EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable, UINT16 *TableSize);
  EFI_STATUS(EFIAPI *UsbPortReset)(EFI_USB_IO_PROTOCOL *This);
};
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 80);
