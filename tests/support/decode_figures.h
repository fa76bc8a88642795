#pragma once
// The decoder's figures: the text they are measured on, the SNR each speed
// setting must read at, and the radio path between the two stations (tones
// a third of a tone spacing off the grid drifting 1 Hz a minute, the
// sender's clock 0.2 % off, the SSB filter, 44.1 kHz).
#include <cstdint>
#include <string>

#include "receive/rx_setting.h"
#include "support/radio_path.h"

namespace test_support {

// 204 characters: two pangrams, all 95 glyphs (the full block too) in tens,
// and a sign-off.
inline std::string figures_text() {
  std::string s = "The quick brown fox jumps over the lazy dog. ";
  for (int c = 33; c <= 127; ++c) {
    s += static_cast<char>(c);
    if ((c - 32) % 10 == 0) s += ' ';
  }
  return s + " Sphinx of black quartz, judge my vow! 73 de DL1ABC/P k";
}

// One tone against the noise in 2500 Hz.
inline double figures_snr_db(int speed) { return speed == 1 ? 16.0 : speed == 2 ? 6.0 : 1.0; }

// The path at snr_db; the sender's clock fast or slow as `fast_clock` says.
inline RadioPath figures_path(const receive::RxSetting& s, double snr_db, uint32_t seed, bool fast_clock) {
  RadioPath path;
  path.offset_hz = 0.33 * s.spacing_hz();
  path.drift_hz_per_min = 1.0;
  path.clock_error = fast_clock ? 0.002 : -0.002;
  path.snr_db = snr_db;
  path.rate_hz = 44100;
  path.seed = seed;
  return path;
}

}  // namespace test_support
