/*
 * Decides from one register reading how a polling loop goes on.
 */
#include "boot_manager/platform/usb/legacy_handoff.h"

LegacyHandoffState JudgeLegacyHandoff(UINT32 LegacySupport, UINT64 WaitedUs) {
  // All ones also has the BIOS-owned bit set, so it must be tested first or it would count as
  // waiting.
  if (LegacySupport == 0xFFFFFFFF) return LegacyHandoffState::TimedOut;
  if ((LegacySupport & kLegacyBiosOwned) == 0) return LegacyHandoffState::Released;
  return WaitedUs >= kLegacyHandoffTimeoutUs ? LegacyHandoffState::TimedOut : LegacyHandoffState::Waiting;
}
