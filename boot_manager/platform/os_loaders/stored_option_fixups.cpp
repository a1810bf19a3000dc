/*
 * Adjusts the stored OS options before redundant ones are deleted: on resume from hibernation a
 * Windows option is moved ahead, and a distribution's preferred loader takes the place of its
 * alternative. Both fix-ups edit the record array in place, and PreferShimOverGrub looks at record
 * 0, so it works on the order PutWindowsBootManagerFirst leaves. It then either deletes the
 * alternative's option or rewrites record 0 to boot the preferred loader. The rewrite gives the
 * record a new buffer and stores it under the old name.
 */
#include "boot_manager/platform/os_loaders/stored_option_fixups.h"

#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/platform/option_order/option_text.h"
#include "boot_manager/platform/os_loaders/loader_paths.h"
#include "boot_manager/platform/os_loaders/loader_tables.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/strings.h"
#include "firmware_support/uefi/hob.h"

namespace {

// Two short-form options of one partition start with the same 42-byte hard-drive node; a path
// shorter than that holds none and is never read past its end.
inline constexpr UINTN kHardDriveNodeBytes = sizeof(HARDDRIVE_DEVICE_PATH);

const ShimGrubRow *RowWhosePreferredIs(const EFI_DEVICE_PATH_PROTOCOL *FileNode) {
  for (const ShimGrubRow &row : ShimGrubTable)
    if (FileNodeNames(FileNode, row.Preferred.Path)) return &row;
  return NULL;
}

const ShimGrubRow *RowWhoseAlternativeIs(const EFI_DEVICE_PATH_PROTOCOL *FileNode) {
  for (const ShimGrubRow &row : ShimGrubTable)
    if (FileNodeNames(FileNode, row.Alternative.Path)) return &row;
  return NULL;
}

// Compares from the start of each path without searching for the node, so an option with a full
// device path does not match a short-form one.
BOOLEAN SameFirstHardDriveBytes(const StoredOptionRecord *A, const StoredOptionRecord *B) {
  return A->FilePathSize >= kHardDriveNodeBytes && B->FilePathSize >= kHardDriveNodeBytes &&
         CompareBytes(A->FilePath, B->FilePath, kHardDriveNodeBytes) == 0;
}

void DeleteAlternativeOf(const ShimGrubRow *Row, StoredOptionRecord *Records, UINTN Count) {
  for (UINTN i = 1; i < Count; ++i) {
    StoredOptionRecord *other = &Records[i];
    if (other->IsFirmwareOption || other->Deleted || !SameFirstHardDriveBytes(&Records[0], other)) continue;
    if (!FileNodeNames(LastNodeOfPath(other->FilePath, other->FilePathSize), Row->Alternative.Path)) continue;
    DeleteStoredOption(other);
    return;
  }
}

// The record's option with FileNode (inside its path list) replaced by a node for Entry's path
// and its description replaced by Entry's; everything else as it was. Written back under the
// record's name; the record then describes the new bytes.
void RewriteToLoader(StoredOptionRecord *Record, const EFI_DEVICE_PATH_PROTOCOL *FileNode,
                     const LoaderEntry *Entry) {
  LoadOptionFields fields;
  if (!DecodeLoadOption(Record->Bytes, Record->Size, &fields)) return;
  const UINT8 *list = reinterpret_cast<const UINT8 *>(fields.FilePathList);
  // FileNode, Record->FilePath and the decoded list have to lie in the same buffer, Record->Bytes,
  // since offsets are taken as pointer differences.
  const UINTN nodeOffset = static_cast<UINTN>(reinterpret_cast<const UINT8 *>(FileNode) - list);
  const UINTN oldNodeLength = DevicePathNodeLength(FileNode);
  const UINTN pathBytes = (WideStrLength(Entry->Path) + 1) * sizeof(CHAR16);
  const UINTN newNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + pathBytes;
  // Going from \EFI\Redhat\shim.efi (20 characters, a 46-byte node) to \EFI\Redhat\shimx64.efi (23
  // characters, 52 bytes) grows a list of 42 + 46 + 4 = 92 bytes to 98.
  const UINTN newListSize = fields.FilePathListSize - oldNodeLength + newNodeLength;
  // The option stores its list length in 16 bits, so a longer list would be cut by the cast below.
  if (newListSize > 0xFFFF) return;
  const UINTN descriptionBytes = (WideStrLength(Entry->Description) + 1) * sizeof(CHAR16);
  const UINTN newSize = kLoadOptionHeaderSize + descriptionBytes + newListSize + fields.OptionalDataSize;
  auto *bytes = static_cast<UINT8 *>(PoolAlloc(newSize));
  if (bytes == NULL) return;

  UINT8 *out = bytes;
  CopyMem(out, Record->Bytes, sizeof(UINT32));
  out += sizeof(UINT32);
  const UINT16 listLength = static_cast<UINT16>(newListSize);
  CopyMem(out, &listLength, sizeof listLength);
  out += sizeof listLength;
  CopyMem(out, Entry->Description, descriptionBytes);
  out += descriptionBytes;
  CopyMem(out, list, nodeOffset);
  out += nodeOffset;
  out[0] = MEDIA_DEVICE_PATH;
  out[1] = MEDIA_FILEPATH_DP;
  const UINT16 nodeLength = static_cast<UINT16>(newNodeLength);
  CopyMem(out + 2, &nodeLength, sizeof nodeLength);
  CopyMem(out + sizeof(EFI_DEVICE_PATH_PROTOCOL), Entry->Path, pathBytes);
  out += newNodeLength;
  const UINTN rest = fields.FilePathListSize - nodeOffset - oldNodeLength;
  if (rest != 0) CopyMem(out, list + nodeOffset + oldNodeLength, rest);
  out += rest;
  if (fields.OptionalDataSize != 0) CopyMem(out, fields.OptionalData, fields.OptionalDataSize);

  // Where the record's path started inside the old list is where it starts inside the new one:
  // the file node it looked at comes after it.
  const UINTN filePathOffset = static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Record->FilePath) - list);
  // Saved because adoption replaces the record's buffer: on failure the new buffer is freed and
  // the record keeps the old, on success the old one goes.
  UINT8 *old = Record->Bytes;
  if (!AdoptOptionBytes(Record, bytes, newSize)) {
    PoolFree(bytes);
    return;
  }
  PoolFree(old);
  const UINT8 *newList = bytes + kLoadOptionHeaderSize + descriptionBytes;
  // FilePath still pointed into the freed buffer. So does FileNode from here on, and the caller
  // must not use it again.
  Record->FilePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(newList + filePathOffset);
  Record->FilePathSize = newListSize - filePathOffset;
  WriteBootVariable(Record->Name, newSize, bytes);
}

void PreferOverAlternative(const ShimGrubRow *Row, StoredOptionRecord *First,
                           const EFI_DEVICE_PATH_PROTOCOL *FileNode) {
  // Without a hard-drive node there is no partition to look on.
  const HARDDRIVE_DEVICE_PATH *hd = FirstHardDriveNode(First->FilePath, First->FilePathSize);
  if (hd == NULL) return;
  EFI_HANDLE partition = FindPartitionHandle(hd);
  if (partition == NULL || !VolumeHasFile(partition, Row->Preferred.Path)) return;
  RewriteToLoader(First, FileNode, &Row->Preferred);
}

}  // namespace

void PutWindowsBootManagerFirst(StoredOptionRecord *Records, UINTN Count) {
  if (gBootManager.BootMode != BOOT_ON_S4_RESUME) return;
  for (UINTN i = 0; i < Count; ++i) {
    const StoredOptionRecord *windows = &Records[i];
    if (windows->Deleted || windows->IsFirmwareOption) continue;
    // Depends on the Windows entry being row 0 of the table.
    if (!SameText(windows->Description, KnownLoaderTable[0].Description)) continue;
    const HARDDRIVE_DEVICE_PATH *hd = FirstHardDriveNode(windows->FilePath, windows->FilePathSize);
    if (hd == NULL || FindPartitionHandle(hd) == NULL) continue;
    // Looks for the first live record that boots something else and trades places with it: ubuntu,
    // disk, Windows becomes Windows, disk, ubuntu. Records of the same partition and file may stay
    // in front.
    for (UINTN j = 0; j < i; ++j) {
      const StoredOptionRecord *earlier = &Records[j];
      if (earlier->Deleted || SamePartitionAndFile(earlier->FilePath, earlier->FilePathSize,
                                                   windows->FilePath, windows->FilePathSize))
        continue;
      // The records are swapped whole, buffers included, so nothing is freed. Slot i then holds
      // another option while windows still points at that slot, which is why the inner loop ends
      // here.
      const StoredOptionRecord swapped = Records[i];
      Records[i] = Records[j];
      Records[j] = swapped;
      break;
    }
  }
}

void PreferShimOverGrub(StoredOptionRecord *Records, UINTN Count) {
  if (Count < 2) return;
  StoredOptionRecord *first = &Records[0];
  if (first->Deleted || first->IsFirmwareOption) return;
  const EFI_DEVICE_PATH_PROTOCOL *fileNode = LastNodeOfPath(first->FilePath, first->FilePathSize);
  if (fileNode == NULL || fileNode->Type != MEDIA_DEVICE_PATH || fileNode->SubType != MEDIA_FILEPATH_DP)
    return;
  // With ubuntu's shimx64.efi first, the option for its grubx64.efi on the same partition is
  // deleted; with grubx64.efi first, that option is changed to the shim if the file exists.
  if (const ShimGrubRow *row = RowWhosePreferredIs(fileNode)) {
    DeleteAlternativeOf(row, Records, Count);
    return;
  }
  if (const ShimGrubRow *row = RowWhoseAlternativeIs(fileNode)) PreferOverAlternative(row, first, fileNode);
}

// A Windows option moved to record 0 matches no row of ShimGrubTable, so the second fix-up then
// does nothing.
const StoredOptionFixup StoredOptionFixups[] = {PutWindowsBootManagerFirst, PreferShimOverGrub, NULL};
