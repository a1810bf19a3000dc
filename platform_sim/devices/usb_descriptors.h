// USB descriptors as a device returns them over GET_DESCRIPTOR (USB 2.0, 9.6), and the checks a
// USB bus driver applies before it believes one: the length byte, the type byte, and for a
// string an even length that the bytes returned hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/usb_io.h"

namespace sim {

// A device descriptor from its 18 bytes; none when the length or type byte is wrong or the
// bytes are fewer.
std::optional<EFI_USB_DEVICE_DESCRIPTOR> ParseUsbDeviceDescriptor(const std::vector<UINT8> &bytes);

// The UTF-16LE text of a string descriptor (index 1 or more); none when bLength is below 2,
// odd, or more than the bytes returned, or bDescriptorType is not 3.
std::optional<std::u16string> ParseUsbStringDescriptor(const std::vector<UINT8> &bytes);

// The language ids of string descriptor 0; none when it is damaged as above.
std::optional<std::vector<UINT16>> ParseUsbLanguageTable(const std::vector<UINT8> &bytes);

// Encoders for building devices.
std::vector<UINT8> MakeUsbDeviceDescriptor(UINT16 vendorId, UINT16 productId, UINT8 deviceClass,
                                           UINT8 manufacturer, UINT8 product, UINT8 serialNumber);
std::vector<UINT8> MakeUsbStringDescriptor(const std::u16string &text);
std::vector<UINT8> MakeUsbLanguageTable(const std::vector<UINT16> &languages);

}  // namespace sim
