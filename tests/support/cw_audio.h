#pragma once
// Keyed tones as a receiving station hears them: our own CW identification
// after an over, rendered by the chip from the identifier's register writes
// as the console sends it (the text, then the identification at once), and
// a CW station keyed on a tone of its own, at a speed of its own.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "cwid/cwid.h"
#include "fm/fm_driver.h"
#include "mthell/mthell_send.h"
#include "platform/delay.h"
#include "state/callsign.h"
#include "state/modes.h"
#include "state/tone_base.h"
#include "support/chip_rig.h"

namespace test_support {

struct OverAndId {
  std::string text;   // sent before the identification; empty: the identification alone
  int speed = 2;
  bool lsb = false;
  bool big = false;
  std::string call = "G4ABC";
  int tone_base_hz = 900;
  uint16_t lead_ms = 1000;
  uint16_t tail_ms = 1000;
};

// At the chip's rate.
inline std::vector<int16_t> render_over_and_id(const OverAndId& o) {
  const int base_before = tone_base_hz;
  char call_before[kCallsignField];
  std::memcpy(call_before, callsign, sizeof callsign);
  tone_base_hz = o.tone_base_hz;
  std::memset(callsign, 0, sizeof callsign);
  std::strncpy(callsign, o.call.c_str(), sizeof callsign - 1);
  std::vector<int16_t> out;
  {
    ChipRig rig;
    rig.start_up();
    platform::delay(o.lead_ms);
    bl = o.big ? 1 : 0;
    usblsb = o.lsb ? -1 : 1;
    for (char ch : o.text) mthellsend(static_cast<signed char>(ch), o.speed);
    bl = 0;
    usblsb = 1;
    cwid();
    platform::delay(o.tail_ms);
    out = std::move(rig.sink.samples);
  }
  tone_base_hz = base_before;
  std::memcpy(callsign, call_before, sizeof callsign);
  return out;
}

// The sign of each character, as any Morse keyer sends it.
inline std::string_view morse_sign(char c) {
  static const struct {
    char c;
    const char* sign;
  } kSigns[] = {{'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
                {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
                {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
                {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
                {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
                {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
                {'/', "-..-."}, {'?', "..--.."}, {'=', "-...-"}};
  for (const auto& s : kSigns)
    if (s.c == c) return s.sign;
  return "";
}

// Another station's CW: text keyed at wpm (the PARIS dot, 1200/wpm ms) on a
// sine tone at tone_hz with 5 ms raised-cosine edges, at rate_hz, amplitude
// peak (of 32767); lead_ms of silence before, tail_ms after.
inline std::vector<int16_t> keyed_cw(std::string_view text, double wpm, double tone_hz, uint32_t rate_hz,
                                     double peak = 8000.0, int lead_ms = 1000, int tail_ms = 1000) {
  const double dot_s = 1.2 / wpm;
  std::vector<std::pair<double, double>> marks;  // start, end in s
  double t = lead_ms / 1000.0;
  for (char c : text) {
    if (c == ' ') {
      t += 4 * dot_s;  // with the character gap before it, seven dots
      continue;
    }
    for (char e : morse_sign(c)) {
      const double len = (e == '-' ? 3 : 1) * dot_s;
      marks.emplace_back(t, t + len);
      t += len + dot_s;
    }
    t += 2 * dot_s;
  }
  const double total_s = t + tail_ms / 1000.0;
  std::vector<int16_t> out(static_cast<size_t>(total_s * rate_hz), 0);
  constexpr double kEdgeS = 0.005;
  for (const auto& [from, to] : marks) {
    const auto a = static_cast<size_t>(from * rate_hz), b = static_cast<size_t>((to + kEdgeS) * rate_hz);
    for (size_t i = a; i < b && i < out.size(); ++i) {
      const double ts = static_cast<double>(i) / rate_hz;
      double gain = 1.0;
      if (ts - from < kEdgeS) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (ts - from) / kEdgeS);
      if (ts > to) gain = 0.5 + 0.5 * std::cos(std::numbers::pi * (ts - to) / kEdgeS);
      out[i] = static_cast<int16_t>(std::lround(peak * gain * std::sin(2.0 * std::numbers::pi * tone_hz * ts)));
    }
  }
  return out;
}

}  // namespace test_support
