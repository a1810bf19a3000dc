// The boot manager's image-load policy: installed by the boot manager at its entry, asked by the
// image security driver for every image it authorizes.
#pragma once

#include "firmware_support/uefi/device_path.h"

// {38D65EC3-8F39-4660-B8A6-F36AA3925475}
inline constexpr EFI_GUID ImageLoadPolicyProtocolGuid =
    FW_GUID(0x38D65EC3, 0x8F39, 0x4660, 0xB8, 0xA6, 0xF3, 0x6A, 0xA3, 0x92, 0x54, 0x75);

// Images from PCI option ROMs that are not embedded in the platform firmware.
// {2F7CA0DA-09CE-44A8-84C9-BB02298B55B8}
inline constexpr EFI_GUID OptionRomClassGuid =
    FW_GUID(0x2F7CA0DA, 0x09CE, 0x44A8, 0x84, 0xC9, 0xBB, 0x02, 0x29, 0x8B, 0x55, 0xB8);
// The network class is the UEFI boot manager policy GUID EFI_BOOT_MANAGER_POLICY_NETWORK_GUID
// (firmware_support/uefi/protocols/boot_manager_policy.h).

inline constexpr UINT64 kImageLoadPolicyProtocolRevision = 0x10000;

// Verdicts of the image-load policy; kImageLoadBlock refuses the image.
inline constexpr UINT32 kImageLoadAllow = 0;
inline constexpr UINT32 kImageLoadBlock = 1;

struct ImageLoadPolicyProtocol {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *QueryImage)
  (ImageLoadPolicyProtocol *This, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *Verdict);
  EFI_STATUS(EFIAPI *SetDevicePolicy)
  (ImageLoadPolicyProtocol *This, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 Verdict);
  EFI_STATUS(EFIAPI *SetClassPolicy)(ImageLoadPolicyProtocol *This, const EFI_GUID *Class, UINT32 Verdict);
};
static_assert(sizeof(ImageLoadPolicyProtocol) == 32);
