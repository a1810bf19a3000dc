/*
 * Searches the fixed volumes for operating system loaders and makes sure each one found has a boot
 * option. CreateLoaderOptions opens a volume, runs the LoaderProbes on its root and hands their
 * total to the default-loader step, which acts only on a total of 0. All of them add options
 * through AddLoaderOption, which builds the path, looks for an existing option and otherwise
 * appends a node to gLoadOptions.BootOptions. The new path is also remembered in gNewOptionPaths,
 * from which the new-option policy later places it.
 */
#include "boot_manager/platform/os_loaders/loader_options.h"

#include "boot_manager/core/boot_devices/device_path_walk.h"
#include "boot_manager/core/load_options/load_option_state.h"
#include "boot_manager/platform/option_order/new_option_paths.h"
#include "boot_manager/platform/os_loaders/loader_paths.h"
#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/strings.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"

namespace {

// A volume without Block I/O or without media information counts as not removable, so
// IsFixedVolume accepts it.
BOOLEAN IsRemovableVolume(EFI_HANDLE Volume) {
  EFI_BLOCK_IO_PROTOCOL *blockIo = NULL;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Volume, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                                       reinterpret_cast<void **>(&blockIo))) ||
      blockIo == NULL || blockIo->Media == NULL)
    return FALSE;
  return blockIo->Media->RemovableMedia;
}

BOOLEAN FileOpensFrom(EFI_FILE_PROTOCOL *Root, const CHAR16 *Path) {
  EFI_FILE_PROTOCOL *file = NULL;
  // Opening for reading serves as the test that the file exists; the handle is not kept.
  if (EFI_ERROR(Root->Open(Root, &file, const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0)) || file == NULL)
    return FALSE;
  file->Close(file);
  return TRUE;
}

// The short form of Full: its last hard-drive node and what follows, in a new pool block.
EFI_DEVICE_PATH_PROTOCOL *ShortForm(const EFI_DEVICE_PATH_PROTOCOL *Full, UINTN Size) {
  UINTN hdOffset = 0;
  BOOLEAN found = FALSE;
  for (UINTN offset = 0;;) {
    const EFI_DEVICE_PATH_PROTOCOL *node = NodeWithin(Full, Size, offset);
    if (node == NULL || IsDevicePathEnd(node)) break;
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_HARDDRIVE_DP &&
        DevicePathNodeLength(node) >= sizeof(HARDDRIVE_DEVICE_PATH)) {
      // Overwritten at each match, so the last hard-drive node wins.
      hdOffset = offset;
      found = TRUE;
    }
    offset += DevicePathNodeLength(node);
  }
  if (!found) return NULL;
  // The copy runs to the end of Full and so keeps the file node and the end node. A hard-drive
  // node at offset 30 of a 120-byte path gives a 90-byte short form.
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
      PoolAllocCopy(EfiBootServicesData, Size - hdOffset, reinterpret_cast<const UINT8 *>(Full) + hdOffset));
}

BOOLEAN SameBytes(const EFI_DEVICE_PATH_PROTOCOL *A, UINTN SizeA, const EFI_DEVICE_PATH_PROTOCOL *B,
                  UINTN SizeB) {
  // Two empty paths do not count as equal, so an option without a path matches no candidate.
  return SizeA == SizeB && SizeA != 0 && CompareBytes(A, B, SizeA) == 0;
}

void NoBeforeAppend(EFI_HANDLE, const LoaderEntry *, const EFI_DEVICE_PATH_PROTOCOL *) {}

EFI_STATUS RememberInNewOptions(const EFI_DEVICE_PATH_PROTOCOL *NewPath) {
  return RememberNewOption(&gNewOptionPaths, NewPath);
}

CHAR16 *CopyText(const CHAR16 *Text) {
  return static_cast<CHAR16 *>(
      PoolAllocCopy(EfiBootServicesData, (WideStrLength(Text) + 1) * sizeof(CHAR16), Text));
}

}  // namespace

const VolumeScanServices VolumeScan = {IsFixedVolume, AddDefaultLoaderOption, NoBeforeAppend,
                                       RememberInNewOptions};

// The NULL ends the loop in CreateLoaderOptions. Probes run in this order, which is also the order
// their options are appended in.
const LoaderProbe LoaderProbes[] = {ProbeKnownLoaders, ProbeShimGrubLoaders, NULL};

BOOLEAN IsFixedVolume(EFI_HANDLE Volume) {
  return !IsRemovableVolume(Volume);
}

// TRUE means the loader has an option now, whether it was just added or was already there; FALSE
// means none could be made. The probes therefore count existing options too, and a volume whose
// loader is already listed does not get the default loader as well.
BOOLEAN AddLoaderOption(EFI_HANDLE Volume, const LoaderEntry *Entry) {
  EFI_DEVICE_PATH_PROTOCOL *full = MakeFileDevicePath(Volume, Entry->Path);
  if (full == NULL) return FALSE;
  const UINTN fullSize = GetDevicePathSize(full);
  const BOOLEAN removable = IsRemovableVolume(Volume);
  EFI_DEVICE_PATH_PROTOCOL *candidate = full;
  // On a fixed volume the option starts at the partition, without the controller and port in front
  // of it, so it still fits when the disk is connected elsewhere. Full is no longer needed then,
  // whether or not the short form could be made.
  if (!removable) {
    candidate = ShortForm(full, fullSize);
    PoolFree(full);
    if (candidate == NULL) return FALSE;
  }
  const UINTN candidateSize = GetDevicePathSize(candidate);

  for (const BootOptionNode *node = gLoadOptions.BootOptions.Head; node != NULL; node = node->Next) {
    // A hidden option that the firmware did not create does not stand in for the loader, so a
    // visible one is still added. Hidden firmware options do count as existing.
    if (!node->IsFirmwareOption && (node->Attributes & LOAD_OPTION_HIDDEN) != 0) continue;
    const BOOLEAN equal =
        removable
            ? SameBytes(node->FilePathList, node->FilePathListSize, candidate, candidateSize)
            : SamePartitionAndFile(node->FilePathList, node->FilePathListSize, candidate, candidateSize);
    if (equal) {
      PoolFree(candidate);
      return TRUE;
    }
  }

  // Called after the search for duplicates, so it runs only for a loader without an option, and
  // while the list is still unchanged.
  VolumeScan.BeforeAppend(Volume, Entry, candidate);
  CHAR16 *description = CopyText(Entry->Description);
  // The description is allocated first, so that running out of pool does not leave a half-filled
  // node in the list.
  BootOptionNode *node = description == NULL ? NULL : AppendOptionNode(&gLoadOptions.BootOptions);
  if (node == NULL) {
    PoolFree(description);
    PoolFree(candidate);
    return FALSE;
  }
  node->IsFirmwareOption = TRUE;
  node->Description = description;
  // The node owns the description and the path from here on; neither may be freed separately.
  node->FilePathList = candidate;
  node->FilePathListSize = candidateSize;
  // This must be the very pointer stored in the node, because PlaceNewOptions recognises new
  // options by comparing FilePathList pointers.
  VolumeScan.Remember(candidate);
  return TRUE;
}

UINTN ProbeKnownLoaders(EFI_HANDLE Volume, EFI_FILE_PROTOCOL *Root) {
  UINTN added = 0;
  for (const LoaderEntry *entry = KnownLoaderTable; entry->Path != NULL; ++entry)
    if (FileOpensFrom(Root, entry->Path) && AddLoaderOption(Volume, entry)) ++added;
  return added;
}

UINTN ProbeShimGrubLoaders(EFI_HANDLE Volume, EFI_FILE_PROTOCOL *Root) {
  UINTN added = 0;
  for (const ShimGrubRow &row : ShimGrubTable) {
    // The alternative is tried when the preferred file does not open or its option could not be
    // made, so a row adds at most one to the count.
    if (FileOpensFrom(Root, row.Preferred.Path) && AddLoaderOption(Volume, &row.Preferred)) {
      ++added;
      continue;
    }
    if (FileOpensFrom(Root, row.Alternative.Path) && AddLoaderOption(Volume, &row.Alternative)) ++added;
  }
  return added;
}

void AddDefaultLoaderOption(EFI_HANDLE Volume, UINTN Found) {
  if (Found != 0) return;
  if (VolumeHasFile(Volume, DefaultLoaderEntry.Path)) AddLoaderOption(Volume, &DefaultLoaderEntry);
}

void CreateLoaderOptions() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *volumes = NULL;
  if (EFI_ERROR(
          bs->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, NULL, &count, &volumes)))
    return;
  for (UINTN i = 0; i < count; ++i) {
    if (!VolumeScan.IsFixed(volumes[i])) continue;
    UINTN found = 0;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
    EFI_FILE_PROTOCOL *root = NULL;
    if (!EFI_ERROR(bs->HandleProtocol(volumes[i], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                      reinterpret_cast<void **>(&fs))) &&
        fs != NULL && !EFI_ERROR(fs->OpenVolume(fs, &root)) && root != NULL) {
      for (UINTN p = 0; LoaderProbes[p] != NULL; ++p) found += LoaderProbes[p](volumes[i], root);
      root->Close(root);
    }
    // Runs even when the file system could not be opened; found is then still 0 and the default
    // loader is looked for.
    VolumeScan.AddDefault(volumes[i], found);
  }
  PoolFree(volumes);
}
