#pragma once
// The date and time of day in UTC, for the texts an operator sends (a macro's
// <UTC> and <DATE>). Only those read it; the signal's timing never does. A
// test installs a clock of its own.
namespace platform {

struct UtcTime {
  int year, month, day;  // month 1-12, day 1-31
  int hour, minute;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual UtcTime now_utc() = 0;
};

// nullptr: the system's clock.
void install_wall_clock(WallClock* clock);
UtcTime utc_now();

}  // namespace platform
