#pragma once
// The decoder's figures on a real HF band: the radio path of the figures
// (decode_figures.h) with one condition of the band laid on it: a Watterson
// channel, a drift of 10 Hz a minute, the sender's clock 1 % off, a carrier
// in the passband (steady on a row or between rows, or sweeping slowly
// across the grid), or a step in the signal's level.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "receive/rx_setting.h"
#include "support/decode_figures.h"
#include "support/hf_channel.h"
#include "support/radio_path.h"

namespace test_support {

inline constexpr double kMostSweepHzPerS = 1.0;

struct HfCondition {
  enum class Kind { kFading, kDrift, kClock, kCarrier, kSweep, kStep } kind = Kind::kFading;
  std::string name;
  Watterson fading;         // kFading
  double value = 0.0;       // drift Hz a minute, clock error, carrier dB, step dB
  double where = 0.0;       // carrier: rows from the grid's row 0 (4.5: between rows 4 and 5); step: when (s)
  double start_db = 0.0;    // kStep: the level before it
  double snr_db = INFINITY; // one full tone against the noise in 2500 Hz
};

// The conditions of the HF table, without noise and at snr_db where noise belongs.
inline std::vector<HfCondition> hf_conditions(double snr_db = 20.0) {
  using K = HfCondition::Kind;
  std::vector<HfCondition> out;
  for (const Watterson& w : watterson_channels()) {
    out.push_back({K::kFading, w.name + ", no noise", w, 0.0, 0.0, 0.0, INFINITY});
    out.push_back({K::kFading, w.name + ", " + std::to_string(static_cast<int>(snr_db)) + " dB", w, 0.0, 0.0, 0.0, snr_db});
  }
  out.push_back({K::kDrift, "drift +10 Hz/min", {}, 10.0, 0.0, 0.0, INFINITY});
  out.push_back({K::kDrift, "drift -10 Hz/min", {}, -10.0, 0.0, 0.0, INFINITY});
  out.push_back({K::kClock, "sender's clock 1 % fast", {}, 0.01, 0.0, 0.0, INFINITY});
  out.push_back({K::kClock, "sender's clock 1 % slow", {}, -0.01, 0.0, 0.0, INFINITY});
  out.push_back({K::kCarrier, "carrier 0 dB on row 4", {}, 0.0, 4.0, 0.0, INFINITY});
  out.push_back({K::kCarrier, "carrier +10 dB on row 6", {}, 10.0, 6.0, 0.0, INFINITY});
  out.push_back({K::kCarrier, "carrier -20 dB on row 2", {}, -20.0, 2.0, 0.0, INFINITY});
  out.push_back({K::kCarrier, "carrier 0 dB between rows 4 and 5", {}, 0.0, 4.5, 0.0, INFINITY});
  out.push_back({K::kSweep, "carrier 0 dB sweeping the grid", {}, 0.0, 0.0, 0.0, INFINITY});
  out.push_back({K::kStep, "level -6 to 0 dB at 5 s", {}, 6.0, 5.0, -6.0, INFINITY});
  out.push_back({K::kStep, "level 0 to +6 dB at 5 s", {}, 6.0, 5.0, 0.0, INFINITY});
  out.push_back({K::kStep, "level 0 to -10 dB at 20 s", {}, -10.0, 20.0, 0.0, INFINITY});
  return out;
}

// A carrier's own table: steady on a row, between two rows, beside the grid
// and far from it, at 20 dB below to 10 dB above one tone, and sweeping the
// grid at those levels.
inline std::vector<HfCondition> carrier_conditions() {
  using K = HfCondition::Kind;
  std::vector<HfCondition> out;
  auto db_name = [](double db) { return (db > 0 ? "+" : "") + std::to_string(static_cast<int>(db)) + " dB"; };
  for (const double db : {-20.0, -10.0, 0.0, 10.0}) {
    for (const double where : {0.0, 4.0, 8.0, 0.5, 4.5, 4.25, -1.0, 9.5, 16.0}) {
      std::string at = where == std::floor(where) && where >= 0.0 && where <= 8.0
                           ? "on row " + std::to_string(static_cast<int>(where))
                           : "at row " + std::to_string(where).substr(0, std::to_string(where).find('.') + 3);
      out.push_back({K::kCarrier, "carrier " + db_name(db) + " " + at, {}, db, where, 0.0, INFINITY});
    }
    out.push_back({K::kSweep, "carrier " + db_name(db) + " sweeping the grid", {}, db, 0.0, 0.0, INFINITY});
  }
  return out;
}

// The path for setting s under condition c, for a transmission of duration_s
// seconds (a sweeping carrier crosses the grid over it); seed picks noise and fades.
inline RadioPath hf_path(const receive::RxSetting& s, const HfCondition& c, double duration_s, uint32_t seed) {
  using K = HfCondition::Kind;
  RadioPath path = figures_path(s, c.snr_db, seed, seed % 2 != 0);
  path.fading_seed = seed;
  // Where row r of the grid sounds, as received (LSB Mode's row 0 is its top).
  const double row0 = s.row_pitch_hz(0) + path.offset_hz;
  const double step = s.lsb ? -s.spacing_hz() : s.spacing_hz();
  switch (c.kind) {
    case K::kFading:
      path.fading = c.fading;
      break;
    case K::kDrift:
      path.drift_hz_per_min = c.value;
      break;
    case K::kClock:
      // The clock alone moves the tones 9 to 13 Hz: no dial offset besides.
      path.clock_error = c.value;
      path.offset_hz = 0.0;
      break;
    case K::kCarrier:
      path.carrier_db = c.value;
      path.carrier_hz = row0 + c.where * step;
      break;
    case K::kSweep: {
      // From a row below the grid to a row above it over the transmission,
      // at most 1 Hz a second.
      const double lo = std::min(row0, row0 + 8 * step) - s.spacing_hz();
      path.carrier_db = c.value;
      path.carrier_hz = lo;
      path.carrier_sweep_hz_per_s = std::min(kMostSweepHzPerS, 10.0 * s.spacing_hz() / std::max(1.0, duration_s));
      break;
    }
    case K::kStep:
      path.start_db = c.start_db;
      path.step_db = c.value;
      path.step_s = c.where;
      break;
  }
  return path;
}

}  // namespace test_support
