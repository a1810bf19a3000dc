// Firmware management protocol (UEFI 2.x, "Firmware Update and Reporting").
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID =
    FW_GUID(0x86C77A67, 0x0B97, 0x4633, 0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7);

inline constexpr UINT32 EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION = 4;

// The head of a variable-length expression: the array size of 1 is only nominal, and sizeof does
// not give its length.
struct EFI_FIRMWARE_IMAGE_DEP {
  UINT8 Dependencies[1];
};

// The record has grown at its end with each version: version 1 stops after Compatibilities, at
// byte 88. An array of these is therefore stepped through by the DescriptorSize that GetImageInfo
// returns, not by sizeof, and later fields are read only if DescriptorVersion covers them.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;  // descriptor version 2 on
  UINT32 LastAttemptVersion;           // version 3 on
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  EFI_FIRMWARE_IMAGE_DEP *Dependencies;  // version 4
};
// The GUID aligns to 4 bytes, which leaves three bytes of padding after ImageIndex.
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
// LastAttemptStatus ends at byte 100, so four bytes of padding precede this 8-byte field.
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

// Completion is a percentage, 1 to 100.
using EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS = EFI_STATUS(EFIAPI *)(UINTN Completion);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  // Called first with a small ImageInfoSize to learn the size, then with a buffer that large.
  // PackageVersionName comes from pool and is the caller's to free.
  EFI_STATUS(EFIAPI *GetImageInfo)
  (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
   UINT32 *DescriptorVersion, UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
   CHAR16 **PackageVersionName);
  // ImageIndex counts from 1 up to DescriptorCount, not from 0.
  EFI_STATUS(EFIAPI *GetImage)
  (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, void *Image, UINTN *ImageSize);
  EFI_STATUS(EFIAPI *SetImage)
  (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const void *Image, UINTN ImageSize,
   const void *VendorCode, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason);
  // Success only means that the check ran; whether the image can be applied is in ImageUpdatable.
  EFI_STATUS(EFIAPI *CheckImage)
  (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const void *Image, UINTN ImageSize,
   UINT32 *ImageUpdatable);
  EFI_STATUS(EFIAPI *GetPackageInfo)
  (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion, CHAR16 **PackageVersionName,
   UINT32 *PackageVersionNameMaxLen, UINT64 *AttributesSupported, UINT64 *AttributesSetting);
  EFI_STATUS(EFIAPI *SetPackageInfo)
  (EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, const void *Image, UINTN ImageSize, const void *VendorCode,
   UINT32 PackageVersion, const CHAR16 *PackageVersionName);
};
