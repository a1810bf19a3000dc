// Connecting the drivers a device path needs, instance by instance.
#pragma once

#include "firmware_support/uefi/device_path.h"

// Connects every instance of a (multi-instance) path, working on a copy: an invalid path
// connects nothing, an instance that cannot be resolved is skipped. No result.
void ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Resolves one instance (a copy ending with an end-of-path node) one driver at a time: each
// lookup finds the deepest handle so far and a connect with the rest lets its driver create the
// next child, recursively or not; the handle the whole instance reaches is connected
// recursively. A lookup that makes no progress gives the instance up.
void ConnectDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN RecursiveSteps);

// Every handle with the PCI root bridge I/O protocol, connected non-recursively.
void ConnectEveryRootBridge();
