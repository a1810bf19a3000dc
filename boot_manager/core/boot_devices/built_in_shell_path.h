// The device path that stands for the shell built into the firmware volume.
#pragma once

#include "firmware_support/uefi/device_path.h"

inline constexpr EFI_GUID BuiltInShellPathGuid =
    FW_GUID(0x5023B95C, 0xDB26, 0x429B, 0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12);
inline constexpr EFI_GUID ShellFileGuid =
    FW_GUID(0xC57AD6B7, 0x0515, 0x40A8, 0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37);

#pragma pack(push, 1)
struct BuiltInShellDevicePath {
  VENDOR_DEVICE_PATH Vendor;  // media vendor node, BuiltInShellPathGuid
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(BuiltInShellDevicePath) == 24);

extern const BuiltInShellDevicePath kBuiltInShellPath;

// Whether the Size bytes at Path start with the shell's vendor node, byte for byte, followed by
// an end-of-path node or a firmware-file node naming ShellFileGuid.
BOOLEAN IsBuiltInShellPathWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);
