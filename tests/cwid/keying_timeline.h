#pragma once
// The keying of one tone as "on200 off67 on67 ...": tone and silence
// durations in turn, rebuilt from the recorded starts and stops.
#include <cstdint>
#include <string>
#include <vector>

#include "support/tone_recorder.h"

namespace cwid_test {

// Consecutive silences merge into one; a silence before the first tone is
// written too, so a late start shows, and a tone left sounding at end_ms ends
// the line with its "on" part.
inline std::string timeline(const std::vector<test_support::ToneCall>& calls, uint64_t start_ms,
                            uint64_t end_ms) {
  std::string out;
  uint64_t last_ms = start_ms;
  bool sounding = false;
  auto put = [&](bool tone, uint64_t ms) {
    if (!out.empty()) out += ' ';
    out += (tone ? "on" : "off") + std::to_string(ms);
  };
  for (const test_support::ToneCall& c : calls) {
    if (c.play == sounding) continue;  // a repeated play or stop changes nothing audible
    if (c.t_ms > last_ms || !c.play) put(!c.play, c.t_ms - last_ms);
    last_ms = c.t_ms;
    sounding = c.play;
  }
  if (end_ms > last_ms || sounding) put(sounding, end_ms - last_ms);
  return out;
}

}  // namespace cwid_test
