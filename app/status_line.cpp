#include "app/status_line.h"

#include <cstdio>

#include "console/console.h"
#include "console/other_call.h"
#include "console/station_keys.h"
#include "platform/output_level.h"
#include "platform/status_row.h"
#include "state/callsign.h"

namespace {

constexpr size_t kDeviceChars = 18;

std::string duration(uint32_t ms) {
  const uint32_t s = (ms + 999) / 1000;
  char buf[16];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%us", s);
  } else {
    std::snprintf(buf, sizeof buf, "%u:%02u", s / 60, s % 60);
  }
  return buf;
}

}  // namespace

std::string status_text(const StatusFacts& f) {
  std::string device = f.device.empty() ? "no sound card" : f.device;
  if (device.size() > kDeviceChars) device = device.substr(0, kDeviceChars - 1) + "~";
  char level[16];
  std::snprintf(level, sizeof level, "%g dB", f.level_db == 0 ? 0.0 : f.level_db);
  std::string line = " " + device + " | " + level + " | DE " + (f.callsign == "X" ? std::string("-") : f.callsign) +
                     " | To " + (f.other_call.empty() ? std::string("-") : f.other_call) + " | " + f.keying +
                     " | " + duration(f.buffer_ms) + " to send | " + kAbortKeyName + " stops";
  if (line.size() > 80) line.resize(80);
  return line;
}

void StatusLine::on_tick() {
  StatusFacts f;
  f.device = device_;
  f.level_db = platform::output_level_db();
  f.callsign = callsign;
  f.other_call = other_call;
  f.keying = keying_;
  f.buffer_ms = console_buffer_ms();
  // Black on light grey: apart from the screen above it.
  platform::status_row().show(status_text(f), 0, 7);
}
