/*
 * Refuses images before end of DXE, remembers their paths and lets images through afterwards.
 * CheckDeferral fills gDeferredImages, GetImageInfo lists it by index, and a later CheckDeferral
 * for a queued path marks its entry as loaded, so that the next listing from index 0 drops it.
 * EndOfDxeSeen in gDeferral decides between refusing and letting through.
 */
#include "image_security/deferred_images.h"

#include "firmware_support/device_path_util.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"

DeferredImageList gDeferredImages;
DeferralFlags gDeferral;

namespace {

// The first entry holding File: the same pointer, or a stored path equal to File over File's
// size. A File that is not a valid path matches by pointer only.
DeferredImage *FindDeferred(const EFI_DEVICE_PATH_PROTOCOL *File) {
  const UINTN size = GetDevicePathSize(File);
  for (UINTN i = 0; i < gDeferredImages.Count; ++i) {
    DeferredImage &entry = gDeferredImages.Entries[i];
    if (entry.DevicePath == File) return &entry;
    // The size test keeps the comparison inside the stored path.
    if (size != 0 && GetDevicePathSize(entry.DevicePath) >= size &&
        CompareBytes(entry.DevicePath, File, size) == 0)
      return &entry;
  }
  return NULL;
}

void Queue(const EFI_DEVICE_PATH_PROTOCOL *File, BOOLEAN BootPolicy) {
  EFI_DEVICE_PATH_PROTOCOL *copy = DuplicateDevicePath(File);
  if (copy == NULL) return;
  DeferredImageList &list = gDeferredImages;
  void *grown =
      PoolRealloc(list.Count * sizeof(DeferredImage), (list.Count + 1) * sizeof(DeferredImage), list.Entries);
  // The list stays as it was and only the new copy is given back. CheckDeferral still refuses the
  // image, which then is not listed.
  if (grown == NULL) {
    PoolFree(copy);
    return;
  }
  list.Entries = static_cast<DeferredImage *>(grown);
  list.Entries[list.Count++] = DeferredImage{copy, BootPolicy, FALSE};
}

void DropLoaded() {
  DeferredImageList &list = gDeferredImages;
  UINTN kept = 0;
  for (UINTN i = 0; i < list.Count; ++i) {
    if (list.Entries[i].Loaded) {
      PoolFree(list.Entries[i].DevicePath);
      continue;
    }
    // Kept entries move down in order: if the second of three is loaded, the third takes index 1
    // and Count becomes 2.
    list.Entries[kept++] = list.Entries[i];
  }
  list.Count = kept;
}

}  // namespace

void ResetDeferredImages() {
  gDeferredImages = DeferredImageList{};
  gDeferral = DeferralFlags{};
}

EFI_STATUS CheckDeferral(const EFI_DEVICE_PATH_PROTOCOL *File, BOOLEAN BootPolicy) {
  if (File == NULL) return EFI_SUCCESS;
  DeferredImage *entry = FindDeferred(File);
  if (gDeferral.EndOfDxeSeen) {
    gDeferral.LoadedAfterEndOfDxe = TRUE;
    // Marked rather than freed, since File may be the very pointer GetImageInfo gave out and is
    // still in use by the caller.
    if (entry != NULL) entry->Loaded = TRUE;
    return EFI_SUCCESS;
  }
  // A repeated refusal leaves the entry alone, so the BootPolicy of the first one stays.
  if (entry == NULL) Queue(File, BootPolicy);
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *This, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL **ImageDevicePath, void **Image, UINTN *ImageSize,
                               BOOLEAN *BootOption) {
  if (This == NULL || ImageSize == NULL || Image == NULL || ImageDevicePath == NULL || BootOption == NULL)
    return EFI_INVALID_PARAMETER;
  if (ImageIndex == 0) DropLoaded();
  if (ImageIndex >= gDeferredImages.Count) return EFI_NOT_FOUND;
  const DeferredImage &entry = gDeferredImages.Entries[ImageIndex];
  *ImageDevicePath = entry.DevicePath;
  *BootOption = entry.BootOption;
  *Image = NULL;
  *ImageSize = 0;
  return EFI_SUCCESS;
}
