// The authentication handlers that are not about signatures: the boot manager's image-load
// policy and the hand-over of images to the measured-boot service.
#pragma once

#include "firmware_support/uefi/device_path.h"

struct PolicyHandlerState {
  void *ImageLoadPolicy;   // located on first use; looked up again while NULL
  void *ImageMeasurement;  // likewise
};

extern PolicyHandlerState gPolicyHandlers;

void ResetPolicyHandlers();

// Refuses with EFI_SECURITY_VIOLATION what the boot manager's QueryImage gives verdict 1.
EFI_STATUS DevicePathPolicyHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                   void *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// Hands an image that is not from trusted firmware to the measured-boot service; refuses an
// image whose headers cannot be read.
EFI_STATUS MeasurementHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                              void *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
