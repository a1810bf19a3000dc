/*
 * Defines the short vendor path that stands for the built-in shell and recognizes it in a path of
 * known size, either alone or followed by the shell's firmware-file node.
 */
#include "boot_manager/core/boot_devices/built_in_shell_path.h"

#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "firmware_support/memory.h"

const BuiltInShellDevicePath kBuiltInShellPath = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, BuiltInShellPathGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

BOOLEAN IsBuiltInShellPathWithin(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  if (Path == NULL || Size < sizeof(VENDOR_DEVICE_PATH)) return FALSE;
  // Compares the node header along with the GUID, so a vendor node of another length does not
  // match.
  if (CompareBytes(Path, &kBuiltInShellPath.Vendor, sizeof(VENDOR_DEVICE_PATH)) != 0) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *next = NodeWithin(Path, Size, sizeof(VENDOR_DEVICE_PATH));
  if (next == NULL) return FALSE;
  if (IsDevicePathEnd(next)) return TRUE;
  if (next->Type != MEDIA_DEVICE_PATH || next->SubType != MEDIA_PIWG_FW_FILE_DP) return FALSE;
  // The node must be long enough to hold the file GUID before that is read.
  if (DevicePathNodeLength(next) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) return FALSE;
  const auto *file = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(next);
  return CompareBytes(&file->FvFileName, &ShellFileGuid, sizeof(EFI_GUID)) == 0;
}
