/*
 * Boots one load option by trying up to three paths in turn: the option's own, the same file on a
 * partition found by its signature, and the removable-media file. The first image that loads must
 * prove to be a loader; it then gets its optional data, ready-to-boot is signalled and the image
 * is started. The partition search compares hard-drive nodes at the end of Block I/O handles'
 * paths. Image handles that will not be started are unloaded on the way out.
 */
#include "boot_manager/core/load_options/boot_load_option.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "boot_manager/core/handoff/signals.h"
#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/core/load_options/boot_option_variable.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/loaded_image.h"

namespace {

inline constexpr CHAR16 kRemovableMediaFileName[] = u"\\EFI\\BOOT\\BOOTX64.EFI";
// The name has 21 characters and a terminator, 44 bytes in UTF-16; with the 4-byte node header
// that makes 48.
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(kRemovableMediaFileName) ==
              kRemovableMediaFileNodeLength);

// The file node and an end node.
struct RemovableMediaFilePath {
  UINT8 Bytes[kRemovableMediaFileNodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL)];
};

void BuildRemovableMediaFilePath(RemovableMediaFilePath *Path) {
  UINT8 *bytes = Path->Bytes;
  bytes[0] = MEDIA_DEVICE_PATH;
  bytes[1] = MEDIA_FILEPATH_DP;
  // Node lengths are little-endian 16-bit values. 48 fits the low byte, so the high byte stays 0.
  bytes[2] = static_cast<UINT8>(kRemovableMediaFileNodeLength);
  bytes[3] = 0;
  CopyMem(bytes + sizeof(EFI_DEVICE_PATH_PROTOCOL), kRemovableMediaFileName, sizeof(kRemovableMediaFileName));
  UINT8 *end = bytes + kRemovableMediaFileNodeLength;
  end[0] = END_DEVICE_PATH_TYPE;
  end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  end[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  end[3] = 0;
}

const HARDDRIVE_DEVICE_PATH *AsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_HARDDRIVE_DP) return NULL;
  // A node shorter than the structure is rejected, since callers read its signature fields.
  if (DevicePathNodeLength(Node) < sizeof(HARDDRIVE_DEVICE_PATH)) return NULL;
  return reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Node);
}

// LoadImage with the boot policy; an image the core loaded but refused to let start (a
// security violation) is unloaded at once, since it will not be started.
EFI_STATUS LoadBootImage(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Image) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  *Image = NULL;
  EFI_STATUS status = bs->LoadImage(TRUE, gServices.ImageHandle, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path),
                                    NULL, 0, Image);
  if (EFI_ERROR(status) && *Image != NULL) {
    bs->UnloadImage(*Image);
    *Image = NULL;
  }
  return status;
}

}  // namespace

BOOLEAN IsSamePartition(const HARDDRIVE_DEVICE_PATH *A, const HARDDRIVE_DEVICE_PATH *B) {
  return A->PartitionNumber == B->PartitionNumber && A->SignatureType == B->SignatureType &&
         CompareBytes(A->Signature, B->Signature, sizeof(A->Signature)) == 0;
}

const HARDDRIVE_DEVICE_PATH *LastHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The path is validated before the walk, because stepping from node to node trusts each node's
  // length field.
  if (EFI_ERROR(IsKnownDevicePath(Path, kKnownDevicePathMaxSize))) return NULL;
  const EFI_DEVICE_PATH_PROTOCOL *last = NULL;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEnd(node); node = NextDevicePathNode(node))
    last = node;
  // A path made of an end node alone has no last node and gives NULL.
  return last == NULL ? NULL : AsHardDriveNode(last);
}

const EFI_DEVICE_PATH_PROTOCOL *FindPartitionPath(const HARDDRIVE_DEVICE_PATH *Wanted) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, NULL, &count, &handles)))
    return NULL;
  const EFI_DEVICE_PATH_PROTOCOL *found = NULL;
  for (UINTN i = 0; i < count && found == NULL; ++i) {
    void *blockIo = NULL;
    void *path = NULL;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_BLOCK_IO_PROTOCOL_GUID, &blockIo)) || blockIo == NULL)
      continue;
    const EFI_BLOCK_IO_MEDIA *media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(blockIo)->Media;
    // Whole disks also carry Block I/O; only logical partitions can match a hard-drive node.
    if (media == NULL || !media->LogicalPartition) continue;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)) || path == NULL)
      continue;
    const HARDDRIVE_DEVICE_PATH *partition = LastHardDriveNode(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path));
    if (partition != NULL && IsSamePartition(partition, Wanted))
      found = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
  }
  // Only the handle array was allocated for this call. The path in found belongs to its handle and
  // must not be freed by the caller.
  PoolFree(handles);
  return found;
}

EFI_STATUS BootLoadOption(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 Number, void *OptionalData,
                          UINT32 OptionalDataSize) {
  if (EFI_ERROR(IsKnownDevicePath(Path, kKnownDevicePathMaxSize))) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES *bs = gServices.BootServices;

  EFI_HANDLE image = NULL;
  EFI_STATUS status = LoadBootImage(Path, &image);
  // The base for the removable-media fallback: the option's path, unless a matching partition is
  // found below.
  const EFI_DEVICE_PATH_PROTOCOL *device = Path;
  if (EFI_ERROR(status)) {
    // An option may store a short path that starts at the partition, without the hardware nodes
    // before it. HD(1)/\EFI\x\loader.efi, say, becomes PciRoot(0)/.../HD(1)/\EFI\x\loader.efi once
    // the partition is found.
    const HARDDRIVE_DEVICE_PATH *wanted = AsHardDriveNode(Path);
    const EFI_DEVICE_PATH_PROTOCOL *partition = wanted == NULL ? NULL : FindPartitionPath(wanted);
    if (partition != NULL) {
      device = partition;
      // The partition's own path followed by what the option names on it (its loader's file).
      EFI_DEVICE_PATH_PROTOCOL *onPartition = AppendDevicePath(partition, NextDevicePathNode(Path));
      // If the append fails, status still holds the first load's error, so the removable-media
      // attempt follows.
      if (onPartition != NULL) {
        status = LoadBootImage(onPartition, &image);
        PoolFree(onPartition);
      }
    }
  }
  if (EFI_ERROR(status)) {
    RemovableMediaFilePath file;
    BuildRemovableMediaFilePath(&file);
    EFI_DEVICE_PATH_PROTOCOL *removable =
        AppendDevicePath(device, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(file.Bytes));
    // Without memory for the path, the error of the last load attempt is returned.
    if (removable == NULL) return status;
    status = LoadBootImage(removable, &image);
    PoolFree(removable);
    if (EFI_ERROR(status)) return status;
  }

  void *protocol = NULL;
  status = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &protocol);
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(protocol);
  // Firmware loads applications, boot loaders included, as EfiLoaderCode and drivers under other
  // memory types, so this keeps a driver from being started as a boot option.
  if (!EFI_ERROR(status) && (loaded == NULL || loaded->ImageCodeType != EfiLoaderCode))
    status = EFI_UNSUPPORTED;
  if (EFI_ERROR(status)) {
    bs->UnloadImage(image);
    return status;
  }
  if (OptionalDataSize != 0) {
    loaded->LoadOptionsSize = OptionalDataSize;
    // The image gets the caller's buffer, not a copy, so the buffer has to stay valid while the
    // image runs.
    loaded->LoadOptions = OptionalData;
  }
  // Signalled only once an image is loaded and accepted, so an option that fails earlier does not
  // trigger the ready-to-boot listeners.
  SignalReadyToBoot(Number);
  return bs->StartImage(image, NULL, NULL);
}

void SignalReadyToBoot(UINT16 Number) {
  // BootCurrent is written before the event group is signalled, so listeners can already read
  // which option is booting.
  if (Number != kUnnumberedOption)
    gServices.RuntimeServices->SetVariable(kBootCurrentName, &EFI_GLOBAL_VARIABLE_GUID,
                                           kBootCurrentAttributes, sizeof Number, &Number);
  SignalEventGroup(&EFI_EVENT_GROUP_READY_TO_BOOT);
  ReportProgress(kProgressReadyToBoot);
}
