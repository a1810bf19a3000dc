// DevicePathToText over arbitrary bytes that pass the firmware's validity check. The first
// byte chooses DisplayOnly and AllowShortcuts; the path is copied to a block of its exact size
// so that any read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "tools/devpath/host_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  InstallHostPool();
  const uint8_t flags = data[0];
  const std::vector<uint8_t> path(data + 1, data + size);
  if (path.empty()) return 0;
  const auto *dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data());
  if (!IsDevicePathWellFormedWithin(dp, path.size())) return 0;
  CHAR16 *text = DevicePathToText(dp, (flags & 1) ? TRUE : FALSE, (flags & 2) ? TRUE : FALSE);
  if (text == nullptr) std::abort();  // only a NULL path or exhausted memory may give NULL
  PoolFree(text);
  return 0;
}
