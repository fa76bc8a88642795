#pragma once
// Measurements on rendered chip audio: a short-term level envelope, level crossings in
// dB relative to a reference, and pitch by zero crossings.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/opl2/chip_harness.h"

namespace opl2_test {

// Short-term level: RMS over a centred window of 5 ms, times sqrt(2) so that
// a steady sine reads its peak amplitude, at each sample of [begin, end).
inline std::vector<double> level_envelope(const std::vector<int16_t>& s, size_t begin, size_t end) {
  const size_t window = ms_to_samples(5.0);
  std::vector<double> energy(s.size() + 1, 0.0);
  for (size_t i = 0; i < s.size(); ++i) energy[i + 1] = energy[i] + static_cast<double>(s[i]) * s[i];
  std::vector<double> env(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const size_t lo = i >= window / 2 ? i - window / 2 : 0;
    const size_t hi = std::min(s.size(), lo + window);
    env[i - begin] = std::sqrt(2.0 * (energy[hi] - energy[lo]) / static_cast<double>(hi - lo));
  }
  return env;
}

// Mean of an envelope over [begin, end) of its samples.
inline double mean_of(const std::vector<double>& env, size_t begin, size_t end) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += env[i];
  return sum / static_cast<double>(end - begin);
}

inline int peak_of(const std::vector<int16_t>& s, size_t begin, size_t end) {
  int peak = 0;
  for (size_t i = begin; i < end; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  return peak;
}

inline double dbfs(double peak) { return 20.0 * std::log10(peak / 32768.0); }
inline double db_rel(double value, double ref) { return 20.0 * std::log10(value / ref); }

// Milliseconds from the envelope's start until it first reaches `db` relative
// to `ref` (rising), or -1 when it never does.
inline double ms_until_above(const std::vector<double>& env, double ref, double db) {
  const double level = ref * std::pow(10.0, db / 20.0);
  for (size_t i = 0; i < env.size(); ++i) {
    if (env[i] >= level) return samples_to_ms(static_cast<double>(i));
  }
  return -1.0;
}

// Milliseconds from the envelope's start until it first falls below `db`
// relative to `ref`, or -1 when it never does.
inline double ms_until_below(const std::vector<double>& env, double ref, double db) {
  const double level = ref * std::pow(10.0, db / 20.0);
  for (size_t i = 0; i < env.size(); ++i) {
    if (env[i] < level) return samples_to_ms(static_cast<double>(i));
  }
  return -1.0;
}

// Frequency from the rising zero crossings in [begin, end), each placed
// between its two samples by linear interpolation.
inline double zero_crossing_hz(const std::vector<int16_t>& s, size_t begin, size_t end) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    const double a = s[i - 1] + 0.5, b = s[i] + 0.5;  // the chip's negative half is one's complement
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * kRateHz / (last - first);
}

// Largest per-sample difference of two renders over their common length.
inline int max_abs_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace opl2_test
