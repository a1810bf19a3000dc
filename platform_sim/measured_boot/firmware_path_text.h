// The firmware support library's DevicePathToText as a converter for the simulated
// device-path-to-text protocol. Inline on purpose: the program including this header links the
// support library copy it uses (every firmware test and tool links one), and the simulator
// library itself stays free of it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/services.h"

namespace sim {

namespace firmware_path_text_detail {

inline EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN size, void **buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI Free(void *buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

}  // namespace firmware_path_text_detail

// The library's state may be the running driver's own (a test links the driver's copy), so it
// is put back as it was: the conversion runs on a malloc pool of its own.
inline std::optional<std::u16string> FirmwareDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path,
                                                            bool displayOnly, bool allowShortcuts) {
  EFI_BOOT_SERVICES pool{};
  pool.AllocatePool = firmware_path_text_detail::Allocate;
  pool.FreePool = firmware_path_text_detail::Free;
  FirmwareServices saved = gServices;
  gServices = {};
  gServices.BootServices = &pool;
  CHAR16 *text = DevicePathToText(path, displayOnly ? TRUE : FALSE, allowShortcuts ? TRUE : FALSE);
  gServices = saved;
  if (text == nullptr) return std::nullopt;
  std::u16string result(text);
  std::free(text);
  return result;
}

}  // namespace sim
