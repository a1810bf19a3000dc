// Protocols of other firmware that this driver calls: the boot manager's image-load policy,
// the platform's measured-boot service and the services it leans on (device-path text, the PCD
// database, the TCG protocol), variables-ready signal and DXE-SMM ready to lock.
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

// The PI PCD protocol of the platform's PCD database; this driver reads one boolean.
inline constexpr EFI_GUID PCD_PROTOCOL_GUID =
    FW_GUID(0x11B34006, 0xD85B, 0x4D0A, 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7);

struct PcdProtocol {
  void *Slots0To6[7];
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
};
static_assert(offsetof(PcdProtocol, GetBool) == 7 * sizeof(void *));

// The platform setting that measures the partition table of an image's disk even without a
// TCG 1.2 protocol.
inline constexpr UINTN kPcdTokenMeasureGptDisk = 537;

// The TCG 1.2 protocol: only whether it is present matters here.
inline constexpr EFI_GUID EFI_TCG_PROTOCOL_GUID =
    FW_GUID(0xF541796D, 0xA62E, 0x4954, 0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD);
