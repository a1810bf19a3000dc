/*
 * Turns CHAR16 text and device paths into UTF-8. DevicePathText lets the firmware library do the
 * conversion, with gServices.BootServices pointing at a malloc-backed table for the length of the
 * call and put back afterwards. That pointer is shared state changed without a lock, so calls must
 * not overlap with each other or with other users of it.
 */
#include "tools/sbcheck/path_text.h"

#include <cstdlib>

#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/services.h"

namespace sbcheck {

namespace {

// malloc(0) may return null, which would look like exhaustion, so a size of 0 asks for one byte.
EFI_STATUS EFIAPI HostAllocatePool(EFI_MEMORY_TYPE, UINTN size, void **buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  return *buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostFreePool(void *buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string Utf8(const std::u16string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the increment uses up the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return "";
  // The tool's copy of the library state; the real driver carries its own.
  static EFI_BOOT_SERVICES host_pool{};
  // Only the two pool functions are filled in and the other members stay null, so the conversion
  // must get by with these.
  host_pool.AllocatePool = HostAllocatePool;
  host_pool.FreePool = HostFreePool;
  EFI_BOOT_SERVICES *saved_boot_services = gServices.BootServices;
  gServices.BootServices = &host_pool;
  CHAR16 *text = DevicePathToText(path, FALSE, TRUE);
  gServices.BootServices = saved_boot_services;
  if (text == nullptr) return "(no text)";
  std::u16string wide;
  for (size_t i = 0; text[i] != 0; ++i) wide.push_back(text[i]);
  // The text came from HostAllocatePool, so free is its match.
  std::free(text);
  return Utf8(wide);
}

}  // namespace sbcheck
