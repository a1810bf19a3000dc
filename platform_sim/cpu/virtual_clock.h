// The simulated machine's one source of time. Nothing in the simulator reads the host clock:
// Stall, the time-stamp counter, the ACPI PM timer and GetTime all derive from this count,
// so a run is reproducible to the microsecond.
#pragma once

#include <cstdint>

#include "firmware_support/uefi/base.h"

namespace sim {

class VirtualClock {
 public:
  // Microseconds since power-on.
  uint64_t Microseconds() const { return now_us_; }
  void Advance(uint64_t microseconds) { now_us_ += microseconds; }

  // The wall-clock time at power-on, in seconds since 1970-01-01 00:00:00 UTC. GetTime and
  // the RTC report this plus the elapsed time.
  void SetWallClockAtPowerOn(int64_t unix_seconds) { wall_at_power_on_ = unix_seconds; }
  int64_t WallClockAtPowerOn() const { return wall_at_power_on_; }
  int64_t UnixSecondsNow() const { return wall_at_power_on_ + static_cast<int64_t>(now_us_ / 1000000); }

  // Calendar form of the current wall-clock time (time zone unspecified, no daylight saving).
  EFI_TIME Now() const;

  // A reboot starts the microsecond count afresh; the wall clock keeps running.
  void Reboot();

 private:
  uint64_t now_us_ = 0;
  int64_t wall_at_power_on_ = 1704067200;  // 2024-01-01 00:00:00 UTC
};

// Conversions between Unix seconds and EFI_TIME (proleptic Gregorian calendar, UTC).
EFI_TIME EfiTimeFromUnix(int64_t unix_seconds, uint32_t nanoseconds = 0);
int64_t UnixFromEfiTime(const EFI_TIME &time);

}  // namespace sim
