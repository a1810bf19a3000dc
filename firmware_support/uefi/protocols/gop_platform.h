// The platform's graphics-output settings protocol: a revision, then the GOP level's maximum,
// current value and setter. The boot manager keeps "Setup" and the platform data in step with
// it; the simulator serves it.
#pragma once

#include "firmware_support/uefi/base.h"

// {6FF23F1D-877C-4B1B-93FC-F142B2EEA6A7}
inline constexpr EFI_GUID GopPlatformProtocolGuid =
    FW_GUID(0x6FF23F1D, 0x877C, 0x4B1B, 0x93, 0xFC, 0xF1, 0x42, 0xB2, 0xEE, 0xA6, 0xA7);

struct GopPlatformProtocol {
  UINT32 Revision;  // 0: the platform has no GOP setting to apply
  EFI_STATUS(EFIAPI *GetMaximum)(GopPlatformProtocol *This, UINT32 *Maximum);
  EFI_STATUS(EFIAPI *GetCurrent)(GopPlatformProtocol *This, UINT32 *Current);
  EFI_STATUS(EFIAPI *SetCurrent)(GopPlatformProtocol *This, UINT32 Level);
};
static_assert(offsetof(GopPlatformProtocol, GetMaximum) == 0x08);
static_assert(offsetof(GopPlatformProtocol, GetCurrent) == 0x10);
static_assert(offsetof(GopPlatformProtocol, SetCurrent) == 0x18);
