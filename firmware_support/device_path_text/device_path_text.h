// The text form of a device path, as the UEFI text device path representation gives it.
#pragma once

#include "firmware_support/uefi/device_path.h"

// A new pool string the caller frees. NULL for a NULL Path, and when memory runs out at any
// point (the partial text is freed). An empty path gives an empty string. The walk stops at
// the end-of-path node, or at a node shorter than a node header (callers pass paths that
// IsDevicePathWellFormed accepts; the stop only keeps a bad one from looping). A node shorter
// than its printer reads is printed in the generic form, type, subtype and bytes.
CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
