// Releasing the firmware's legacy ownership of an xHCI controller (USB legacy support capability):
// the BIOS-owned and OS-owned semaphores are written clear, the SMI enables of the control dword
// cleared, and the BIOS-owned semaphore must read clear before the controller is the USB stack's.
// A platform handler that still owns the controller may take a while to let go; the wait is
// bounded.
#pragma once

#include "firmware_support/uefi/base.h"

inline constexpr UINT32 kLegacyBiosOwned = 1u << 16;
inline constexpr UINT32 kLegacyOsOwned = 1u << 24;
inline constexpr UINT32 kLegacyControlSmiEnables = (1u << 0) | (1u << 13);  // USB SMI, OS ownership SMI
inline constexpr UINT64 kLegacyHandoffTimeoutUs = 1000000;
inline constexpr UINT64 kLegacyHandoffPollUs = 1000;

// The value written back into the legacy support dword to release it.
inline constexpr UINT32 LegacyReleaseValue(UINT32 Current) {
  return Current & ~(kLegacyBiosOwned | kLegacyOsOwned);
}

enum class LegacyHandoffState : UINT8 { Released, Waiting, TimedOut };

// After a release was written and WaitedUs have passed: whether the dword read back shows the
// firmware's ownership gone, whether to poll again, or whether the wait is over without it. An
// all-ones read (the controller gone) ends the wait at once.
LegacyHandoffState JudgeLegacyHandoff(UINT32 LegacySupport, UINT64 WaitedUs);
