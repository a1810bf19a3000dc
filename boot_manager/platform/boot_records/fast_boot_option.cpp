/*
 * Turns a Boot#### value into the FastBootOption variable. The load option is decoded, the shape
 * of its first device path decides whether it is refused, expanded, extended with the
 * removable-media file or kept, and the resulting path is written together with the option's
 * optional data. Nothing is written unless the earlier steps succeed, so the returned status tells
 * the caller whether a bootable record was stored.
 */
#include "boot_manager/platform/boot_records/fast_boot_option.h"

#include "boot_manager/core/device_paths/known_device_path.h"
#include "boot_manager/core/load_options/boot_load_option.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/boot_records/fast_boot_option_format.h"
#include "boot_manager/platform/fast_path/open_boot_file.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"

namespace {

// Node header plus the file name with its terminating null: 4 + 21 * 2 = 46 bytes.
inline constexpr UINTN kFileNodeLength =
    sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(kFastBootRemovableMediaFile);

BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return Node->Type == Type && Node->SubType == SubType;
}

BOOLEAN IsFileNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
}

// What the walk of the option's first path found.
struct PathShape {
  // A legacy, network or CD/DVD node before the first hard-drive node.
  BOOLEAN Refused;
  // A file-path node anywhere (a hard-drive node followed by one among them): such a path is
  // recorded as it is.
  BOOLEAN NamesFile;
};

// Walks the nodes up to the end node. The refusal rules apply only until the first hard-drive
// node, whereas file nodes count on both sides of it. A refusal returns at once, so NamesFile is
// complete only when Refused is FALSE.
PathShape ShapeOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  PathShape shape = {};
  BOOLEAN beforePartition = TRUE;
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !IsDevicePathEnd(node); node = NextDevicePathNode(node)) {
    // Tested before the partition check below, since the file node normally follows the hard-drive
    // node and would otherwise be missed.
    if (IsFileNode(node)) shape.NamesFile = TRUE;
    if (!beforePartition) continue;
    if (node->Type == BBS_DEVICE_PATH || IsNode(node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP) ||
        IsNode(node, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP)) {
      shape.Refused = TRUE;
      return shape;
    }
    if (IsNode(node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) beforePartition = FALSE;
  }
  return shape;
}

// The partition's full path followed by what the short-form path names after its hard-drive
// node; NULL (EFI_UNSUPPORTED) when the partition is not present.
EFI_DEVICE_PATH_PROTOCOL *ExpandShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The node's own length field must cover the whole structure before the cast, or the partition
  // lookup could read past a truncated node.
  if (DevicePathNodeLength(Path) < sizeof(HARDDRIVE_DEVICE_PATH)) return NULL;
  const EFI_DEVICE_PATH_PROTOCOL *partition =
      FindPartitionPath(reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Path));
  if (partition == NULL) return NULL;
  // The hard-drive node itself is skipped because the partition's full path already ends with it;
  // only what follows, such as a file node, is appended.
  return AppendDevicePath(partition, NextDevicePathNode(Path));
}

struct RemovableMediaFilePath {
  UINT8 Bytes[kFileNodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL)];
};

// Builds a complete two-node path in place: a 46-byte file node and a 4-byte end node, 50 bytes in
// all. The end node is required because AppendDevicePath takes a whole path as its second
// argument.
void BuildRemovableMediaFilePath(RemovableMediaFilePath *File) {
  UINT8 *bytes = File->Bytes;
  bytes[0] = MEDIA_DEVICE_PATH;
  bytes[1] = MEDIA_FILEPATH_DP;
  // Node lengths are 16-bit little-endian. 46 fits the low byte, so the high byte is 0; a file
  // name that took the node past 255 bytes would need both bytes set.
  bytes[2] = static_cast<UINT8>(kFileNodeLength);
  bytes[3] = 0;
  CopyMem(bytes + sizeof(EFI_DEVICE_PATH_PROTOCOL), kFastBootRemovableMediaFile,
          sizeof(kFastBootRemovableMediaFile));
  UINT8 *end = bytes + kFileNodeLength;
  end[0] = END_DEVICE_PATH_TYPE;
  end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  end[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  end[3] = 0;
}

// Path with the removable-media file appended, when that file opens on the Block I/O device the
// path leads to.
EFI_STATUS AppendOpenableRemovableMediaFile(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                            EFI_DEVICE_PATH_PROTOCOL **Out) {
  *Out = NULL;
  RemovableMediaFilePath file;
  BuildRemovableMediaFilePath(&file);
  EFI_DEVICE_PATH_PROTOCOL *withFile =
      AppendDevicePath(Path, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(file.Bytes));
  if (withFile == NULL) return EFI_UNSUPPORTED;
  // LocateDevicePath moves the pointer it is given on to the part it did not match, so it gets a
  // copy and withFile keeps the start of the allocation for opening and freeing.
  EFI_DEVICE_PATH_PROTOCOL *remaining = withFile;
  EFI_HANDLE device = NULL;
  EFI_STATUS status =
      gServices.BootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &remaining, &device);
  // A device that was found but does not open the file becomes EFI_UNSUPPORTED, while a failed
  // locate keeps its own status.
  if (!EFI_ERROR(status) && EFI_ERROR(OpenBootFile(device, withFile))) status = EFI_UNSUPPORTED;
  if (EFI_ERROR(status)) {
    PoolFree(withFile);
    return status;
  }
  *Out = withFile;
  return EFI_SUCCESS;
}

// Measures the path, encodes path and optional data into one temporary pool buffer and stores that
// as the variable. A path of 50 bytes with 8 bytes of data gives a record of 50 + 4 + 8 = 62
// bytes.
EFI_STATUS WriteRecord(const EFI_DEVICE_PATH_PROTOCOL *Path, const LoadOptionFields &Option) {
  UINTN pathSize = 0;
  // The measurement also bounds the path: one that does not measure within kKnownDevicePathMaxSize
  // is not recorded.
  if (EFI_ERROR(MeasureKnownDevicePath(Path, kKnownDevicePathMaxSize, &pathSize))) return EFI_UNSUPPORTED;
  const UINT32 dataSize = static_cast<UINT32>(Option.OptionalDataSize);
  const UINTN size = FastBootOptionSize(pathSize, dataSize);
  UINT8 *record = static_cast<UINT8 *>(PoolAlloc(size));
  if (record == NULL) return EFI_UNSUPPORTED;
  EncodeFastBootOption(Path, pathSize, Option.OptionalData, dataSize, record);
  const EFI_STATUS status = gServices.RuntimeServices->SetVariable(kFastBootOptionName, &FastBootVariableGuid,
                                                                   kBootRecordAttributes, size, record);
  PoolFree(record);
  return status;
}

}  // namespace

EFI_STATUS WriteFastBootOption(const UINT8 *LoadOption, UINTN LoadOptionSize) {
  LoadOptionFields option;
  if (!DecodeLoadOption(LoadOption, LoadOptionSize, &option)) return EFI_INVALID_PARAMETER;
  // A Boot#### value is far below 4 GiB; the record's size field could not say more.
  if (option.OptionalDataSize > 0xFFFFFFFF) return EFI_UNSUPPORTED;
  const EFI_DEVICE_PATH_PROTOCOL *filePath = option.FilePathList;
  const PathShape shape = ShapeOf(filePath);
  if (shape.Refused) return EFI_UNSUPPORTED;

  // built owns a path allocated below, while recorded may point into the caller's LoadOption. Only
  // built is therefore released at the end.
  EFI_DEVICE_PATH_PROTOCOL *built = NULL;
  const EFI_DEVICE_PATH_PROTOCOL *recorded = filePath;
  // A path that begins with a hard-drive node is the short form and names no controller, so it
  // needs the partition's full path in front.
  if (IsNode(filePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    built = ExpandShortFormPath(filePath);
    if (built == NULL) return EFI_UNSUPPORTED;
    recorded = built;
  } else if (!IsNode(filePath, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP) && !shape.NamesFile) {
    // Reached only for a path that starts with neither a hard-drive nor a vendor media node and
    // names no file, for example a bare path to a USB disk.
    const EFI_STATUS status = AppendOpenableRemovableMediaFile(filePath, &built);
    if (EFI_ERROR(status)) return status;
    recorded = built;
  }
  const EFI_STATUS status = WriteRecord(recorded, option);
  PoolFree(built);
  return status;
}
