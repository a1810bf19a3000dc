/*
 * Converts a device path to UTF-8 through the firmware's UTF-16 text, giving fixed texts for null
 * and for failure.
 */
#include "tools/common/device_path_text.h"

#include "platform_sim/measured_boot/firmware_path_text.h"
#include "tools/common/utf8.h"

namespace tools {

std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return "";
  auto text = sim::FirmwareDevicePathText(path, false, true);
  return text ? Utf16ToUtf8(*text) : "(no text)";
}

}  // namespace tools
