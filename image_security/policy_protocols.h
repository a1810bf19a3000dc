// Protocols of other firmware that this driver calls: the platform's measured-boot service and
// the services it leans on (device-path text, the PCD database, the TCG protocol). The
// image-load policy and the DXE signals are shared interfaces (firmware_support/uefi/protocols).
#pragma once

#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/protocols/dxe_signals.h"
#include "firmware_support/uefi/protocols/image_load_policy.h"
#include "firmware_support/uefi/protocols/pcd.h"
#include "firmware_support/uefi/protocols/signature_service.h"

inline constexpr EFI_GUID IMAGE_MEASUREMENT_PROTOCOL_GUID =
    FW_GUID(0x8C4C9A41, 0xBF56, 0x4627, 0x9E, 0x0A, 0xC8, 0x38, 0x6D, 0x66, 0x11, 0x5C);
// The caller ID of this driver's status codes.
inline constexpr EFI_GUID IMAGE_SECURITY_CALLER_ID_GUID =
    FW_GUID(0xF80697E9, 0x7FD6, 0x4665, 0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC);

// The platform's measured-boot service. MeasureGptDisk succeeds when it measured the disk's
// partition table.
struct ImageMeasurementProtocol {
  void *Slot0;
  EFI_STATUS(EFIAPI *MeasurePeImage)
  (UINT64 BootPolicy, const void *ImageBuffer, UINTN ImageSize, UINTN LinkTimeBase, UINT16 ImageType,
   void *DeviceHandle, const EFI_DEVICE_PATH_PROTOCOL *FilePath);
  void *Slot2;
  EFI_STATUS(EFIAPI *MeasureGptDisk)(const EFI_DEVICE_PATH_PROTOCOL *DiskPath);
};

// UEFI device-path-to-text protocol; this driver calls only ConvertDevicePathToText, whose
// result the caller frees.
inline constexpr EFI_GUID EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID =
    FW_GUID(0x8B843E20, 0x8132, 0x4852, 0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C);

struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  CHAR16 *(EFIAPI *ConvertDeviceNodeToText)(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly,
                                            BOOLEAN AllowShortcuts);
  CHAR16 *(EFIAPI *ConvertDevicePathToText)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                            BOOLEAN AllowShortcuts);
};

// The platform setting that measures the partition table of an image's disk even without a
// TCG 1.2 protocol.
inline constexpr UINTN kPcdTokenMeasureGptDisk = 537;

// The TCG 1.2 protocol: only whether it is present matters here.
inline constexpr EFI_GUID EFI_TCG_PROTOCOL_GUID =
    FW_GUID(0xF541796D, 0xA62E, 0x4954, 0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD);
