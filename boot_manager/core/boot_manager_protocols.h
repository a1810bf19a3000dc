// Interface layouts of the protocols the boot manager installs, and of the platform protocols
// whose members it calls. Other drivers (the image security driver) include this header to
// call the boot manager's protocols.
#pragma once

#include "boot_manager/core/boot_manager_guids.h"
#include "firmware_support/uefi/device_path.h"

// --- Installed by the boot manager ------------------------------------------------------------

inline constexpr UINT64 kImageLoadPolicyProtocolRevision = 0x10000;

// Verdicts of the image-load policy.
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

inline constexpr UINT64 kLegacyResetRequestProtocolRevision = 1;

struct LegacyResetRequestProtocol {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *RequestLegacyReset)();
};
static_assert(sizeof(LegacyResetRequestProtocol) == 16);

// --- Provided by other platform firmware ------------------------------------------------------

// Called before every step of the boot phase; only its first member is relied on.
struct StepProgressProtocol {
  void(EFIAPI *OnStep)(StepProgressProtocol *This);
};

// The boot manager keeps a copy of this many leading bytes of the platform-information
// interface; the platform phase hook reads kPlatformInfoPhaseByte of it.
inline constexpr UINTN kPlatformInfoCopySize = 13;
inline constexpr UINTN kPlatformInfoPhaseByte = 7;
