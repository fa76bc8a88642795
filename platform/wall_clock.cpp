/*
 * Answers UTC time requests through one clock pointer that is not owned, so an installed clock
 * must stay alive until it is replaced.
 */
#include "platform/wall_clock.h"

#include <ctime>

namespace platform {
namespace {

class SystemClock final : public WallClock {
 public:
  UtcTime now_utc() override {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
  }
};

SystemClock system_clock;
WallClock* installed = &system_clock;

}  // namespace

void install_wall_clock(WallClock* clock) { installed = clock ? clock : &system_clock; }
UtcTime utc_now() { return installed->now_utc(); }

}  // namespace platform
