#include "receive/decode/decoder_drift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/fft.h"
#include "receive/decode/decoder_baseband.h"

namespace receive {

namespace {

// Spectra of 0.1 Hz at the baseband rate, Hann windows overlapping by half.
constexpr size_t kFft = 16384;
// Halves shorter than this cannot tell a drift that matters from none.
constexpr double kLeastHalfS = 8.0;
// Shifts within reach: up to 0.25 Hz a second (15 Hz a minute).
constexpr double kMostDriftHzPerS = 0.25;
// A drift is taken only when the best shift lays the halves on each other
// clearly better than none does, and moves them by at least a fifth of a
// hertz over the buffer (1 Hz a minute over the quickest buffer there is
// moves less: it is left to the reading to follow).
constexpr double kLeastGain = 1.1;
constexpr double kLeastShiftHz = 0.2;

std::vector<double> power_spectrum(const std::complex<float>* z, size_t n) {
  std::vector<double> power(kFft, 0.0);
  audio::ComplexFft fft(kFft);
  const size_t seg = std::min(n, kFft);
  const std::vector<double> window = audio::hann_symmetric(seg);
  for (size_t at = 0; at + seg <= n; at += std::max<size_t>(1, seg / 2)) {
    std::complex<float>* buf = fft.data();
    for (size_t i = 0; i < kFft; ++i)
      buf[i] = i < seg ? z[at + i] * static_cast<float>(window[i]) : std::complex<float>{};
    fft.run();
    for (size_t k = 0; k < kFft; ++k) power[k] += std::norm(buf[k]);
  }
  return power;
}

}  // namespace

double measure_drift_hz_per_s(const std::complex<float>* z, size_t n, double lo_hz, double hi_hz) {
  const size_t half = n / 2;
  const double half_s = static_cast<double>(half) / kBasebandHz;
  if (half_s < kLeastHalfS) return 0.0;
  const std::vector<double> a = power_spectrum(z, half), b = power_spectrum(z + half, half);
  const double bin_hz = kBasebandHz / kFft;
  const int reach = static_cast<int>(std::ceil(kMostDriftHzPerS * half_s / bin_hz));
  const int lo = static_cast<int>(std::floor(lo_hz / bin_hz)), hi = static_cast<int>(std::ceil(hi_hz / bin_hz));
  auto at = [](const std::vector<double>& p, int k) { return p[static_cast<size_t>((k % static_cast<int>(kFft) + static_cast<int>(kFft)) % static_cast<int>(kFft))]; };
  std::vector<double> overlap(static_cast<size_t>(2 * reach + 1), 0.0);
  for (int s = -reach; s <= reach; ++s) {
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k) sum += std::sqrt(at(a, k) * at(b, k + s));
    overlap[static_cast<size_t>(s + reach)] = sum;
  }
  const auto best = std::max_element(overlap.begin(), overlap.end());
  const int s = static_cast<int>(best - overlap.begin()) - reach;
  if (*best < kLeastGain * overlap[static_cast<size_t>(reach)]) return 0.0;
  // Between the bins either side.
  double shift = s;
  if (s > -reach && s < reach) {
    const double l = overlap[static_cast<size_t>(s + reach - 1)], c = *best, r = overlap[static_cast<size_t>(s + reach + 1)];
    const double den = l - 2.0 * c + r;
    if (den < 0.0) shift += 0.5 * (l - r) / den;
  }
  const double shift_hz = shift * bin_hz;
  if (std::abs(shift_hz) < kLeastShiftHz) return 0.0;
  return shift_hz / half_s;
}

std::vector<std::complex<float>> without_drift(const std::complex<float>* z, size_t n, double drift_hz_per_s) {
  std::vector<std::complex<float>> out(z, z + n);
  for (size_t m = 0; m < n; ++m) {
    const double t = static_cast<double>(m) / kBasebandHz;
    const double phase = std::fmod(-std::numbers::pi * drift_hz_per_s * t * t, 2.0 * std::numbers::pi);
    out[m] *= std::complex<float>(std::polar(1.0, phase));
  }
  return out;
}

}  // namespace receive
