#include "image_security/policy_handlers.h"

#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "image_security/image_origin.h"
#include "image_security/pe_image_info.h"
#include "image_security/policy_protocols.h"

PolicyHandlerState gPolicyHandlers;

namespace {

void *LocateCached(void **Cache, const EFI_GUID &Guid) {
  if (*Cache == NULL) {
    void *iface = NULL;
    if (!EFI_ERROR(gServices.BootServices->LocateProtocol(&Guid, NULL, &iface))) *Cache = iface;
  }
  return *Cache;
}

}  // namespace

void ResetPolicyHandlers() {
  gPolicyHandlers = PolicyHandlerState{};
}

EFI_STATUS DevicePathPolicyHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL *File, void *, UINTN, BOOLEAN) {
  if (File == NULL) return EFI_SUCCESS;
  auto *policy = static_cast<ImageLoadPolicyProtocol *>(
      LocateCached(&gPolicyHandlers.ImageLoadPolicy, IMAGE_LOAD_POLICY_PROTOCOL_GUID));
  if (policy == NULL) return EFI_SUCCESS;
  UINT32 verdict = 0;
  if (policy->QueryImage(policy, File, &verdict) == EFI_SUCCESS && verdict == kImageLoadVerdictRefuse)
    return EFI_SECURITY_VIOLATION;
  return EFI_SUCCESS;
}

// The excluded-prefix and partition-table steps come with the measured-boot work; this hands
// the image itself over.
EFI_STATUS MeasurementHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL *File, void *FileBuffer, UINTN FileSize,
                              BOOLEAN) {
  auto *measurement = static_cast<ImageMeasurementProtocol *>(
      LocateCached(&gPolicyHandlers.ImageMeasurement, IMAGE_MEASUREMENT_PROTOCOL_GUID));
  if (measurement == NULL) return EFI_SUCCESS;
  // Bounded by the buffer like every reader of this driver.
  ImageBuffer image = {FileBuffer, FileSize};
  ImageContext context;
  InitImageContextForBuffer(&context, &image);
  EFI_STATUS status = ReadImageInfo(&context);
  if (EFI_ERROR(status)) return status;
  if (File != NULL && ClassifyImage(File) == OriginTrustedFirmware) return EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL *copy = DuplicateDevicePath(File);
  measurement->MeasurePeImage(0, FileBuffer, FileSize, context.ImageAddress, context.ImageType, NULL, copy);
  PoolFree(copy);
  return EFI_SUCCESS;
}
