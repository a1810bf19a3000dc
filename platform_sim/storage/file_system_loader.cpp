/*
 * Loads a file named by a device path, using only the firmware protocols, as a boot manager would.
 * The leading part of the path selects the volume, and the remaining file-path nodes are opened
 * one after another, each relative to the handle before it. Size and type are checked before the
 * contents are read into memory.
 */
#include "platform_sim/storage/file_system_loader.h"

#include <string>

#include "firmware_support/uefi/protocols/file_info.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "platform_sim/platform.h"

namespace sim::storage {
namespace {

// No boot file comes near this; it bounds what a damaged or hostile volume makes us hold.
constexpr UINT64 kMaxFileBytes = 1ULL << 30;

// Closes the handles a walk opened, however it ends.
struct OpenHandles {
  std::vector<EFI_FILE_PROTOCOL *> handles;
  // Closes in reverse order, so a file goes before the directory it was opened from.
  ~OpenHandles() {
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) (*it)->Close(*it);
  }
};

}  // namespace

EFI_STATUS ReadFileThroughFileSystem(Platform &platform, const EFI_DEVICE_PATH_PROTOCOL *path,
                                     std::vector<UINT8> *bytes) {
  DevicePathBytes copy = CopyDevicePath(path);
  if (copy.empty()) return EFI_INVALID_PARAMETER;
  // LocateDevicePath moves this pointer past the part that matched the volume. It points into
  // `copy`, which must therefore outlive the walk.
  EFI_DEVICE_PATH_PROTOCOL *remaining = AsDevicePath(copy);
  EFI_HANDLE volume = nullptr;
  if (EFI_ERROR(
          platform.Handles().LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &remaining, &volume)))
    return EFI_NOT_FOUND;
  void *interface = nullptr;
  if (EFI_ERROR(platform.Handles().HandleProtocol(volume, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface)))
    return EFI_NOT_FOUND;
  auto *fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(interface);
  // Declared before the first open so that each early return below closes what has been opened.
  OpenHandles open;
  EFI_FILE_PROTOCOL *file = nullptr;
  if (EFI_STATUS s = fs->OpenVolume(fs, &file); EFI_ERROR(s)) return s;
  open.handles.push_back(file);

  // The path is well formed (CopyDevicePath measured it), so every node lies within it.
  const auto *node = reinterpret_cast<const UINT8 *>(remaining);
  bool named = false;
  while (!(node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    // The length is little-endian and includes the four header bytes, so the text starts at offset
    // 4.
    const size_t length = node[2] | node[3] << 8;
    if (node[0] != MEDIA_DEVICE_PATH || node[1] != MEDIA_FILEPATH_DP) return EFI_NOT_FOUND;
    std::u16string name;
    // Both bytes of a character must lie within the node: a length of 10 gives at most three
    // characters, and an odd trailing byte is ignored.
    for (size_t at = 4; at + 1 < length; at += 2) {
      const char16_t c = static_cast<char16_t>(node[at] | node[at + 1] << 8);
      if (c == 0) break;
      name.push_back(c);
    }
    EFI_FILE_PROTOCOL *next = nullptr;
    if (EFI_STATUS s = file->Open(file, &next, name.data(), EFI_FILE_MODE_READ, 0); EFI_ERROR(s)) return s;
    open.handles.push_back(next);
    file = next;
    named = true;
    node += length;
  }
  // A path that ends at the volume names no file, and `file` would still be the root directory.
  if (!named) return EFI_NOT_FOUND;

  // Leaves room for a name of 512 characters after the fixed part; if GetInfo fails, its status is
  // returned as it is.
  std::vector<UINT8> info(SIZE_OF_EFI_FILE_INFO + 512 * sizeof(CHAR16));
  UINTN infoSize = info.size();
  EFI_GUID type = EFI_FILE_INFO_ID;
  if (EFI_STATUS s = file->GetInfo(file, &type, &infoSize, info.data()); EFI_ERROR(s)) return s;
  const auto *record = reinterpret_cast<const EFI_FILE_INFO *>(info.data());
  if ((record->Attribute & EFI_FILE_DIRECTORY) != 0) return EFI_NOT_FOUND;
  if (record->FileSize > kMaxFileBytes) return EFI_OUT_OF_RESOURCES;
  bytes->resize(record->FileSize);
  // Read takes the capacity in `size` and returns the number of bytes delivered, so the buffer is
  // cut to that afterwards.
  UINTN size = bytes->size();
  if (EFI_STATUS s = file->Read(file, &size, bytes->data()); EFI_ERROR(s)) return s;
  bytes->resize(size);
  return EFI_SUCCESS;
}

}  // namespace sim::storage
