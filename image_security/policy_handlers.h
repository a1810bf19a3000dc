// The authentication handlers that are not about signatures: the boot manager's image-load
// policy and the hand-over of images to the measured-boot service.
#pragma once

#include "firmware_support/uefi/device_path.h"

struct PolicyHandlerState {
  void *ImageLoadPolicy;   // located on first use; looked up again while NULL
  void *ImageMeasurement;  // likewise
  void *Pcd;               // likewise
};

// Images whose device path text starts with this are not measured.
inline constexpr const CHAR16 kUnmeasuredPathPrefix[] = u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)";
inline constexpr UINTN kUnmeasuredPathPrefixLength = sizeof(kUnmeasuredPathPrefix) / sizeof(CHAR16) - 1;
static_assert(kUnmeasuredPathPrefixLength == 38);

extern PolicyHandlerState gPolicyHandlers;

void ResetPolicyHandlers();

// Refuses with EFI_SECURITY_VIOLATION what the boot manager's QueryImage gives verdict 1.
EFI_STATUS DevicePathPolicyHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                                   void *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// Hands an image that is not from trusted firmware, nor below the unmeasured path prefix, to
// the measured-boot service, after the partition table of its disk when the platform asks for
// that; refuses an image whose headers cannot be read. The services' own errors are ignored.
EFI_STATUS MeasurementHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL *File,
                              void *FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
