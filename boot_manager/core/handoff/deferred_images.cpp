/*
 * Loads and starts the images recorded by the deferred-image-load instances.
 * LoadEveryDeferredImage collects the instances, and LoadImagesOf works through one of them,
 * starting an image before it asks for the next.
 */
#include "boot_manager/core/handoff/deferred_images.h"

#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/security.h"

namespace {

void LoadImagesOf(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *Deferred) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  for (UINTN index = 0;; ++index) {
    EFI_DEVICE_PATH_PROTOCOL *path = NULL;
    void *image = NULL;
    UINTN size = 0;
    BOOLEAN bootOption = FALSE;
    if (EFI_ERROR(Deferred->GetImageInfo(Deferred, index, &path, &image, &size, &bootOption))) return;
    EFI_HANDLE loaded = NULL;
    // The NULL source buffer makes LoadImage read the file from path again; the buffer reported by
    // GetImageInfo is not passed on.
    EFI_STATUS status = bs->LoadImage(bootOption, gServices.ImageHandle, path, NULL, 0, &loaded);
    if (status == EFI_SUCCESS) {
      // The result is ignored, so an image that fails does not keep the following ones from
      // running.
      bs->StartImage(loaded, NULL, NULL);
    } else if (status == EFI_SECURITY_VIOLATION && loaded != NULL) {
      // After a security violation LoadImage can still return a handle, and the image would stay
      // in memory if it were not unloaded.
      bs->UnloadImage(loaded);
    }
  }
}

}  // namespace

void LoadEveryDeferredImage() {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  UINTN count = 0;
  EFI_HANDLE *handles = NULL;
  if (EFI_ERROR(
          bs->LocateHandleBuffer(ByProtocol, &EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, NULL, &count, &handles)))
    return;
  for (UINTN i = 0; i < count; ++i) {
    void *iface = NULL;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID, &iface))) continue;
    LoadImagesOf(static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL *>(iface));
  }
  bs->FreePool(handles);
}
