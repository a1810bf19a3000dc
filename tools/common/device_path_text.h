// Device-path text for the host tools' reports, from the firmware support library's own
// DevicePathToText (display-only off, shortcuts on), so a path reads the way the drivers name it.
// The program links the support library copy it uses; the conversion runs on a malloc pool of
// its own and leaves the library's state as it was.
#pragma once

#include <string>

#include "firmware_support/uefi/device_path.h"

namespace tools {

// "" for a NULL path, "(no text)" when the converter gives none.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace tools
