// Device-path text for reports, from the firmware support library's own DevicePathToText, so a
// path reads the way the drivers would print it.
#pragma once

#include <string>

#include "firmware_support/uefi/device_path.h"

namespace bootsim {

// "" for a NULL path. The converter runs on a pool of the tool's own (malloc), never on the
// simulated platform's, so reporting leaves the boot's memory untouched.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace bootsim
