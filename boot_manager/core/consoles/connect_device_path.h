// Connecting the drivers a device path needs, instance by instance.
#pragma once

#include "firmware_support/uefi/device_path.h"

// Connects every instance of a (multi-instance) path, working on a copy: an invalid path
// connects nothing, an instance that cannot be resolved is skipped. No result.
void ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Every handle with the PCI root bridge I/O protocol, connected non-recursively.
void ConnectEveryRootBridge();
