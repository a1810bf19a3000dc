/*
 * Converts between Unix seconds and EFI calendar fields by way of a day number, and gives the
 * clock its calendar reading and its reboot. The current second comes from the power-on wall time
 * plus the elapsed microseconds, so every reading depends on those two fields alone.
 */
#include "platform_sim/cpu/virtual_clock.h"

namespace sim {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls last: 15 January 2024 is worked out as
  // part of year 2023.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

EFI_TIME EfiTimeFromUnix(int64_t unix_seconds, uint32_t nanoseconds) {
  int64_t days = unix_seconds / 86400, rest = unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0, rest -1,
  // which becomes day -1, rest 86399, or 1969-12-31 23:59:59.
  if (rest < 0) rest += 86400, --days;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  EFI_TIME t{};
  t.Year = static_cast<UINT16>(year);
  t.Month = static_cast<UINT8>(month);
  t.Day = static_cast<UINT8>(day);
  t.Hour = static_cast<UINT8>(rest / 3600);
  t.Minute = static_cast<UINT8>(rest / 60 % 60);
  t.Second = static_cast<UINT8>(rest % 60);
  t.Nanosecond = nanoseconds;
  t.TimeZone = 0x07FF;  // EFI_UNSPECIFIED_TIMEZONE
  t.Daylight = 0;
  return t;
}

int64_t UnixFromEfiTime(const EFI_TIME &t) {
  return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

EFI_TIME VirtualClock::Now() const {
  return EfiTimeFromUnix(UnixSecondsNow(), static_cast<uint32_t>(now_us_ % 1000000) * 1000);
}

void VirtualClock::Reboot() {
  // Must come before the count is cleared, because UnixSecondsNow adds the elapsed time from it.
  wall_at_power_on_ = UnixSecondsNow();
  now_us_ = 0;
}

}  // namespace sim
