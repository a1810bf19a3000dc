#include "tools/bootsim/path_text.h"

#include <cstdlib>

#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/services.h"
#include "tools/bootsim/text_codec.h"

namespace bootsim {

namespace {

EFI_STATUS EFIAPI HostAllocatePool(EFI_MEMORY_TYPE, UINTN size, void **buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostFreePool(void *buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

}  // namespace

std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return "";
  // The tool's copy of the library state, separate from each driver's (the driver modules are
  // linked -Bsymbolic and the real binaries carry their own).
  static EFI_BOOT_SERVICES host_pool{};
  host_pool.AllocatePool = HostAllocatePool;
  host_pool.FreePool = HostFreePool;
  gServices = {};
  gServices.BootServices = &host_pool;
  CHAR16 *text = DevicePathToText(path, FALSE, TRUE);
  if (text == nullptr) return "(no text)";
  std::u16string wide;
  for (size_t i = 0; text[i] != 0; ++i) wide.push_back(text[i]);
  std::free(text);
  return Utf16ToUtf8(wide);
}

}  // namespace bootsim
