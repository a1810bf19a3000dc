// The platform's vendor devices: handles that carry the vendor-device protocol (presence only)
// and whose device path starts with a hardware vendor node of the vendor node GUID. The platform
// driver that owns them reads a flag byte in that node.
#pragma once

#include "firmware_support/uefi/base.h"

// {61984EAE-5D17-458B-9292-7C7D0CBD0903}
inline constexpr EFI_GUID VendorDeviceProtocolGuid =
    FW_GUID(0x61984EAE, 0x5D17, 0x458B, 0x92, 0x92, 0x7C, 0x7D, 0x0C, 0xBD, 0x09, 0x03);

// The GUID of the hardware vendor node (type 1, subtype 4) that starts a vendor device's path.
// {B1B8B47D-A43C-4F13-BAA5-222340E51E30}
inline constexpr EFI_GUID VendorDeviceNodeGuid =
    FW_GUID(0xB1B8B47D, 0xA43C, 0x4F13, 0xBA, 0xA5, 0x22, 0x23, 0x40, 0xE5, 0x1E, 0x30);

// Offset, from the start of the vendor node, of the byte the boot manager sets to 1 before it
// connects the device (byte 20 of the vendor data that follows the GUID).
inline constexpr UINTN kVendorDeviceConnectFlagOffset = 40;
