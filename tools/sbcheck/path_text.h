// Device-path text from the firmware support library's own DevicePathToText, so a path reads
// the way the driver names it in the image execution table.
#pragma once

#include <string>

#include "firmware_support/uefi/device_path.h"

namespace sbcheck {

// UTF-8 of a CHAR16 text (unpaired surrogates become U+FFFD).
std::string Utf8(const std::u16string &text);

// "" for a NULL path. The converter runs on a pool of the tool's own (malloc), never on the
// simulated platform's.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace sbcheck
