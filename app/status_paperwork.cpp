/*
 * Builds two optional pieces of the status row as strings the caller can append without a check.
 */
#include "app/status_paperwork.h"

#include <cinttypes>
#include <cstdio>

#include "app/adif_band.h"

std::string dial_field(uint64_t dial_hz) {
  if (dial_hz == 0) return {};
  // To 100 Hz: where in the band, not where the tones lie.
  const uint64_t hundreds = (dial_hz + 50) / 100;
  char buf[48];
  // 14074960 Hz rounds to 140750 hundreds, split into 14 and 750; padding to four digits gives
  // 14.0750.
  std::snprintf(buf, sizeof buf, " | %" PRIu64 ".%04" PRIu64 " MHz", hundreds / 10000, hundreds % 10000);
  const std::string_view band = adif_band_of(dial_hz);
  return band.empty() ? std::string(buf) : std::string(buf) + " " + std::string(band);
}

std::string logged_field(const std::string& call) { return call.empty() ? std::string() : " | Logged " + call; }
