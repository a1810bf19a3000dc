// How the core's LoadImage reaches a file named by a device path on a volume: the handle with
// the simple file system protocol that matches the longest head of the path, then the file-path
// nodes after it, opened one after another from the volume's root, and the file read whole.
#pragma once

#include <vector>

#include "firmware_support/uefi/device_path.h"

namespace sim {
class Platform;
}

namespace sim::storage {

// EFI_NOT_FOUND when no volume holds the path or a node after the volume is not a file path;
// the file protocol's status when opening or reading fails.
EFI_STATUS ReadFileThroughFileSystem(Platform &platform, const EFI_DEVICE_PATH_PROTOCOL *path,
                                     std::vector<UINT8> *bytes);

}  // namespace sim::storage
