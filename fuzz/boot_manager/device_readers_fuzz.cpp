// The bytes a disk reports (ATA/NVMe identify data) or an OS wrote (a boot option's path, a
// "PlatformLang" value), through the readers the boot manager applies to them: every reader stays
// inside the bytes given and what it reports lies inside them too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot_manager/core/boot_devices/built_in_shell_path.h"
#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/boot_devices/identity_text.h"
#include "boot_manager/core/boot_devices/language_choice.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(const void *node, const uint8_t *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(node);
  return p >= data && p + 4 <= data + size &&
         p + DevicePathNodeLength(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(node)) <= data + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that any read past the input is an out-of-bounds read.
  auto *bytes = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
  std::memcpy(bytes, data, size);

  CHAR8 serial[kSerialTextSize];
  if (AtaSerialText(bytes, size, serial)) {
    Check(std::strlen(serial) <= 20 && std::memcmp(serial, bytes + 20, std::strlen(serial)) == 0);
  }
  if (NvmeSerialText(bytes, size, serial)) {
    const size_t length = std::strlen(serial);
    Check(length <= 20 && (length == 0 || serial[length - 1] != ' '));
  }
  CHAR16 wide[64];
  Check(WidenAsciiText(reinterpret_cast<const CHAR8 *>(bytes), size, wide, 64) < 64);

  const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(bytes);
  const UINTN pathSize = BoundedPathSize(path, size);
  Check(pathSize <= size);
  if (const auto *node = LastMessagingNode(path, size)) Check(Inside(node, bytes, size) && node->Type == 3);
  if (const auto *node = FindNode(path, size, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP))
    Check(Inside(node, bytes, size));
  IsBuiltInShellPathWithin(path, size);
  const UINTN last = LastNodeOffsetBefore(path, size, size);
  Check(last < size || last == 0);

  // The same bytes as a "PlatformLang" value (terminated by the reader's own zero) and as a list of
  // supported languages.
  std::string text(reinterpret_cast<const char *>(bytes), size);
  const CHAR8 *candidates[] = {text.c_str(), "en-US"};
  CHAR8 chosen[kLanguageCodeSize];
  if (ChooseLanguage(candidates, 2, text.c_str(), chosen))
    Check(std::strstr(text.c_str(), chosen) != nullptr);

  std::free(bytes);
  return 0;
}
