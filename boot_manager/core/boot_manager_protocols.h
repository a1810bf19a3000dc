// Interface layouts of the protocols the boot manager installs, and of the platform protocols
// whose members it calls. The image-load policy, which the image security driver calls, lives
// with the shared interfaces in firmware_support/uefi/protocols.
#pragma once

#include "boot_manager/core/boot_manager_guids.h"
#include "firmware_support/uefi/device_path.h"
#include "firmware_support/uefi/protocols/image_load_policy.h"

// --- Installed by the boot manager ------------------------------------------------------------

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
