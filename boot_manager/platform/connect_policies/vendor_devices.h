// The platform's vendor devices (a vendor-device protocol on a handle whose path starts with the
// platform's hardware vendor node), flagged and connected.
#pragma once

#include "firmware_support/uefi/device_path.h"

// Whether Path starts with a hardware vendor node of VendorDeviceNodeGuid. When it does and the
// node is long enough to hold the connect flag, the flag byte is set to 1; a shorter node is left
// as it is (its owner gave no room for the flag). Reads nothing beyond the first node.
BOOLEAN MarkVendorDeviceNode(EFI_DEVICE_PATH_PROTOCOL *Path);

// Every vendor device: its node flagged as above, then the handle connected recursively.
void ConnectVendorDevices();
