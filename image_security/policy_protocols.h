// Protocols of other firmware that this driver calls: the boot manager's image-load policy,
// the platform's measured-boot service, variables-ready signal and DXE-SMM ready to lock.
#pragma once

#include "boot_manager/core/boot_manager_protocols.h"
#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/protocols/signature_service.h"

// The image-load policy is the boot manager's protocol: its interface comes from there.
inline constexpr const EFI_GUID &IMAGE_LOAD_POLICY_PROTOCOL_GUID = ImageLoadPolicyProtocolGuid;
inline constexpr EFI_GUID IMAGE_MEASUREMENT_PROTOCOL_GUID =
    FW_GUID(0x8C4C9A41, 0xBF56, 0x4627, 0x9E, 0x0A, 0xC8, 0x38, 0x6D, 0x66, 0x11, 0x5C);
inline constexpr EFI_GUID VARIABLES_READY_SIGNAL_PROTOCOL_GUID =
    FW_GUID(0x3AA83745, 0x9454, 0x4F7A, 0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E);
inline constexpr EFI_GUID DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID =
    FW_GUID(0x60FF8964, 0xE906, 0x41D0, 0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E);
inline constexpr EFI_GUID END_OF_DXE_EVENT_GROUP_GUID =
    FW_GUID(0x02CE967A, 0xDD7E, 0x4FFC, 0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80);
// The caller ID of this driver's status codes.
inline constexpr EFI_GUID IMAGE_SECURITY_CALLER_ID_GUID =
    FW_GUID(0xF80697E9, 0x7FD6, 0x4665, 0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC);

// A QueryImage verdict that refuses the image.
inline constexpr UINT32 kImageLoadVerdictRefuse = kImageLoadBlock;

struct ImageMeasurementProtocol {
  void *Slot0;
  EFI_STATUS(EFIAPI *MeasurePeImage)
  (UINT64 BootPolicy, const void *ImageBuffer, UINTN ImageSize, UINTN LinkTimeBase, UINT16 ImageType,
   void *DeviceHandle, const EFI_DEVICE_PATH_PROTOCOL *FilePath);
  void *Slot2;
  EFI_STATUS(EFIAPI *MeasureGptDisk)(const EFI_DEVICE_PATH_PROTOCOL *DiskPath);
};
