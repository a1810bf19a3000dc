// The legacy hand-off's release value and its bounded wait.
#include "boot_manager/platform/usb/legacy_handoff.h"

#include <gtest/gtest.h>

namespace {

// Bits 16 and 24 are the two semaphores: 0x01010401 loses both and keeps 0x0401. 0xFEFEFFFF has
// both clear already, so it must come back unchanged.
TEST(LegacyHandoff, ReleaseClearsBothSemaphoresAndKeepsTheRest) {
  EXPECT_EQ(LegacyReleaseValue(0x01010401), 0x00000401u);
  EXPECT_EQ(LegacyReleaseValue(0x00010001), 0x00000001u);
  EXPECT_EQ(LegacyReleaseValue(0xFEFEFFFF), 0xFEFEFFFFu);
}

struct JudgeCase {
  UINT32 read;
  UINT64 waitedUs;
  LegacyHandoffState state;
};

// All ones gives TimedOut even at 0 us, and a clear bit 16 gives Released even after 5 s. Only
// with bit 16 still set does time decide: 999999 us waits, 1000000 us gives up.
TEST(LegacyHandoff, WaitsForTheFirmwaresOwnershipToGoForOneSecondAtMost) {
  const JudgeCase cases[] = {
      {0x00000001, 0, LegacyHandoffState::Released},
      {0x01000001, 0, LegacyHandoffState::Released},  // only the OS-owned bit: released
      {0x00010001, 0, LegacyHandoffState::Waiting},
      {0x00010001, 999999, LegacyHandoffState::Waiting},
      {0x00010001, 1000000, LegacyHandoffState::TimedOut},
      {0x00000001, 5000000, LegacyHandoffState::Released},
      {0xFFFFFFFF, 0, LegacyHandoffState::TimedOut},  // the controller is gone
  };
  for (const JudgeCase &c : cases)
    EXPECT_EQ(JudgeLegacyHandoff(c.read, c.waitedUs), c.state)
        << std::hex << c.read << " " << std::dec << c.waitedUs;
}

}  // namespace
