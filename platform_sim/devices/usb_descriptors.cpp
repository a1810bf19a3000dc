/*
 * Converts USB descriptors between raw bytes and typed values, in both directions. The parsers
 * return nullopt for malformed input, and the makers produce bytes in the same layout. Language
 * tables share the string descriptor's shape, so both of their functions go through the string
 * versions.
 */
#include "platform_sim/devices/usb_descriptors.h"

#include <cstring>

namespace sim {
namespace {

// bLength and bDescriptorType of a descriptor whose bytes must hold bLength.
bool HeadFits(const std::vector<UINT8> &bytes, UINT8 type) {
  // The size test comes first so that the two header bytes can be read. An odd bLength such as 5
  // is refused because it would split a 16-bit unit; bytes beyond bLength are allowed.
  return bytes.size() >= 2 && bytes[1] == type && bytes[0] >= 2 && bytes[0] <= bytes.size() &&
         bytes[0] % 2 == 0;
}

}  // namespace

std::optional<EFI_USB_DEVICE_DESCRIPTOR> ParseUsbDeviceDescriptor(const std::vector<UINT8> &bytes) {
  if (bytes.size() < sizeof(EFI_USB_DEVICE_DESCRIPTOR) || bytes[0] != sizeof(EFI_USB_DEVICE_DESCRIPTOR) ||
      bytes[1] != USB_DESC_TYPE_DEVICE)
    return std::nullopt;
  EFI_USB_DEVICE_DESCRIPTOR descriptor;
  std::memcpy(&descriptor, bytes.data(), sizeof descriptor);
  if (descriptor.NumConfigurations == 0) return std::nullopt;
  return descriptor;
}

std::optional<std::u16string> ParseUsbStringDescriptor(const std::vector<UINT8> &bytes) {
  if (!HeadFits(bytes, USB_DESC_TYPE_STRING)) return std::nullopt;
  std::u16string text;
  // Bounded by bLength, not the buffer size, so trailing bytes are ignored. The bytes 04 03 41 00
  // give "A", and a bLength of 2 gives an empty string.
  for (size_t i = 2; i + 1 < bytes[0]; i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

std::optional<std::vector<UINT16>> ParseUsbLanguageTable(const std::vector<UINT8> &bytes) {
  auto text = ParseUsbStringDescriptor(bytes);
  if (!text) return std::nullopt;
  // The bytes 04 03 09 04 yield the single language 0x0409.
  return std::vector<UINT16>(text->begin(), text->end());
}

std::vector<UINT8> MakeUsbDeviceDescriptor(UINT16 vendorId, UINT16 productId, UINT8 deviceClass,
                                           UINT8 manufacturer, UINT8 product, UINT8 serialNumber) {
  EFI_USB_DEVICE_DESCRIPTOR d{};
  d.Length = sizeof d;
  d.DescriptorType = USB_DESC_TYPE_DEVICE;
  d.BcdUSB = 0x0200;
  d.DeviceClass = deviceClass;
  d.MaxPacketSize0 = 64;
  d.IdVendor = vendorId;
  d.IdProduct = productId;
  d.BcdDevice = 0x0100;
  d.StrManufacturer = manufacturer;
  d.StrProduct = product;
  d.StrSerialNumber = serialNumber;
  // ParseUsbDeviceDescriptor refuses a count of 0.
  d.NumConfigurations = 1;
  std::vector<UINT8> bytes(sizeof d);
  std::memcpy(bytes.data(), &d, sizeof d);
  return bytes;
}

std::vector<UINT8> MakeUsbStringDescriptor(const std::u16string &text) {
  // bLength is one byte, which holds the size for text of up to 126 units (254 bytes).
  std::vector<UINT8> bytes = {static_cast<UINT8>(2 + 2 * text.size()), USB_DESC_TYPE_STRING};
  for (char16_t c : text) {
    bytes.push_back(static_cast<UINT8>(c));
    bytes.push_back(static_cast<UINT8>(c >> 8));
  }
  return bytes;
}

std::vector<UINT8> MakeUsbLanguageTable(const std::vector<UINT16> &languages) {
  return MakeUsbStringDescriptor(std::u16string(languages.begin(), languages.end()));
}

}  // namespace sim
