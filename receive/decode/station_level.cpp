/*
 * Measures how loud tones at given pitches are in a stretch of baseband. Each pitch is mixed down
 * to zero frequency and summed over a sliding window of one tone-spacing period, and the largest
 * magnitude over all windows and pitches is the level. The grid's own rows, pieces of the stretch
 * and the pitches beyond the outer rows all go through this one measure, so their levels compare
 * directly.
 */
#include "receive/decode/station_level.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "receive/decode/decoder_baseband.h"

namespace receive {

namespace {

// The strongest tone at any of the pitches (audio Hz), each held for `box` samples.
double strongest_tone(const std::complex<float>* z, size_t n, const std::vector<double>& pitches, size_t box,
                      double centre_hz) {
  if (n < box) return 0.0;
  double strongest = 0.0;
  std::vector<std::complex<double>> mixed(n);
  for (const double pitch : pitches) {
    const double w = 2.0 * std::numbers::pi * (pitch - centre_hz) / kBasebandHz;
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> turn{1.0, 0.0};
    for (size_t i = 0; i < n; ++i) {
      mixed[i] = std::complex<double>(z[i].real(), z[i].imag()) * turn;
      turn *= step;
      // Repeated multiplication lets rounding change the length of turn, which would scale the
      // sums, so it is brought back to 1 every 1024 samples.
      if (i % 1024 == 1023) turn /= std::abs(turn);
    }
    std::complex<double> sum{0.0, 0.0};
    for (size_t i = 0; i < n; ++i) {
      sum += mixed[i];
      // The window slides by adding the newest sample and taking out the one box samples back;
      // only full windows count.
      if (i >= box) sum -= mixed[i - box];
      if (i + 1 >= box) strongest = std::max(strongest, std::abs(sum));
    }
  }
  return strongest / static_cast<double>(box);
}

size_t box_of(const RxSetting& s) {
  return static_cast<size_t>(std::max(1.0, std::round(kBasebandHz / s.spacing_hz())));
}

}  // namespace

double station_level(const std::complex<float>* z, size_t n, const RxSetting& s, double offset_hz, double centre_hz) {
  std::vector<double> pitches;
  for (const double p : s.row_pitches_hz()) pitches.push_back(p + offset_hz);
  return strongest_tone(z, n, pitches, box_of(s), centre_hz);
}

PieceLevels station_levels(const std::complex<float>* z, size_t n, size_t piece, const RxSetting& s, double offset_hz,
                           double centre_hz) {
  std::vector<double> levels;
  for (size_t at = 0; piece > 0 && at + piece <= n; at += piece)
    levels.push_back(station_level(z + at, piece, s, offset_hz, centre_hz));
  PieceLevels out;
  if (levels.empty()) return out;
  out.strongest = *std::max_element(levels.begin(), levels.end());
  std::vector<double> kept;
  // The strongest piece passes its own threshold, so kept has an entry. Levels 1.0, 0.8, 0.6 and
  // 0.3 keep the first three: median 0.8, weakest 0.6.
  for (const double l : levels)
    if (l >= 0.5 * out.strongest) kept.push_back(l);
  std::sort(kept.begin(), kept.end());
  out.median = kept[kept.size() / 2];
  out.weakest = kept.front();
  return out;
}

double outside_level(const std::complex<float>* z, size_t n, const RxSetting& s, double offset_hz, double centre_hz) {
  const auto rows = s.row_pitches_hz();
  const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
  const double spacing = s.spacing_hz();
  std::vector<double> pitches;
  for (int k = 1; k <= kOutsideRows; ++k)
    for (const double p : {*lo + offset_hz - k * spacing, *hi + offset_hz + k * spacing})
      if (std::abs(p - centre_hz) <= kMostOffsetHz + kGridSpanHz / 2.0) pitches.push_back(p);
  return strongest_tone(z, n, pitches, box_of(s), centre_hz);
}

}  // namespace receive
