#pragma once
// Tone analysis of rendered audio at known frequencies: the pitch the chip
// actually sounds for a requested frequency, the Goertzel recurrence for one
// frequency, and a joint fit of several tones at once.
#include <cmath>
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "fm/fm_driver.h"
#include "platform/audio_sink.h"
#include "platform/opl2/chip_rate.h"

namespace test_support {

inline constexpr double kChipRateHz = opl2::kSampleRateHz;

// The pitch the chip sounds for a requested frequency, as the driver's
// F-number makes it.
inline double chip_pitch_hz(int freq_hz) { return fm_sounding_hz(freq_hz, kChipRateHz); }

// The DFT of x at one frequency (the Goertzel recurrence), phase referred to
// the window's first sample.
inline std::complex<double> goertzel(std::span<const int16_t> x, double freq_hz, double rate_hz = kChipRateHz) {
  const double w = 2.0 * std::numbers::pi * freq_hz / rate_hz;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (int16_t v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // X = e^{iw(N-1)} (s1 - e^{-iw} s2), turned back to the first sample.
  const std::complex<double> y = s1 - std::polar(1.0, -w) * s2;
  return y * std::polar(1.0, -w * static_cast<double>(x.size() - 1));
}

// Amplitude (peak, in sample units) of a steady tone at freq_hz over x.
inline double tone_amplitude(std::span<const int16_t> x, double freq_hz, double rate_hz = kChipRateHz) {
  if (x.empty()) return 0.0;
  return 2.0 * std::abs(goertzel(x, freq_hz, rate_hz)) / static_cast<double>(x.size());
}

// Fits several steady tones to a window of n samples at once by least
// squares, giving each one's complex amplitude (peak, in sample units; phase
// referred to the window's first sample). Unlike one Goertzel per tone, tones
// closer together than the window's frequency resolution are told apart, and
// a tone lying off another's spectral nulls (the chip's truncated F-numbers
// put them there) does not leak into it. The normal equations depend only on
// the frequencies and n, so they are solved once for many windows.
class ToneFitter {
 public:
  ToneFitter(std::span<const double> freqs_hz, size_t n, double rate_hz = kChipRateHz)
      : tones_(freqs_hz.size()), m_(2 * tones_), n_(n), basis_(n * m_), chol_(m_ * m_, 0.0) {
    std::vector<std::complex<double>> phasor(tones_, 1.0), step(tones_);
    for (size_t j = 0; j < tones_; ++j) step[j] = std::polar(1.0, 2.0 * std::numbers::pi * freqs_hz[j] / rate_hz);
    for (size_t i = 0; i < n_; ++i) {
      for (size_t j = 0; j < tones_; ++j) {
        basis_[i * m_ + 2 * j] = phasor[j].real();
        basis_[i * m_ + 2 * j + 1] = -phasor[j].imag();
        phasor[j] *= step[j];
      }
      if ((i & 1023) == 1023)
        for (auto& p : phasor) p /= std::abs(p);  // keep the rotations on the unit circle
    }
    std::vector<double> gram(m_ * m_, 0.0);
    for (size_t i = 0; i < n_; ++i) {
      const double* row = &basis_[i * m_];
      for (size_t a = 0; a < m_; ++a)
        for (size_t b = 0; b <= a; ++b) gram[a * m_ + b] += row[a] * row[b];
    }
    // Cholesky factor, lower triangle; a direction the window cannot see
    // (too short a window) is dropped and fits as 0.
    for (size_t a = 0; a < m_; ++a) {
      for (size_t b = 0; b <= a; ++b) {
        double sum = gram[a * m_ + b];
        for (size_t k = 0; k < b; ++k) sum -= chol_[a * m_ + k] * chol_[b * m_ + k];
        if (a == b)
          chol_[a * m_ + a] = sum > 1e-9 * static_cast<double>(n_) ? std::sqrt(sum) : 0.0;
        else
          chol_[a * m_ + b] = chol_[b * m_ + b] != 0.0 ? sum / chol_[b * m_ + b] : 0.0;
      }
    }
  }

  size_t size() const { return n_; }

  std::vector<std::complex<double>> fit(std::span<const int16_t> x) const {
    std::vector<double> coef(m_, 0.0);
    const size_t n = std::min(n_, x.size());
    for (size_t i = 0; i < n; ++i) {
      const double v = x[i];
      const double* row = &basis_[i * m_];
      for (size_t a = 0; a < m_; ++a) coef[a] += row[a] * v;
    }
    for (size_t a = 0; a < m_; ++a) {  // L y = b
      double sum = coef[a];
      for (size_t k = 0; k < a; ++k) sum -= chol_[a * m_ + k] * coef[k];
      coef[a] = chol_[a * m_ + a] != 0.0 ? sum / chol_[a * m_ + a] : 0.0;
    }
    for (size_t a = m_; a-- > 0;) {  // L^T c = y
      double sum = coef[a];
      for (size_t k = a + 1; k < m_; ++k) sum -= chol_[k * m_ + a] * coef[k];
      coef[a] = chol_[a * m_ + a] != 0.0 ? sum / chol_[a * m_ + a] : 0.0;
    }
    // x ~ sum of re(A e^{i w n}) = a cos(w n) - b sin(w n) with A = a + i b.
    std::vector<std::complex<double>> out(tones_);
    for (size_t j = 0; j < tones_; ++j) out[j] = {coef[2 * j], coef[2 * j + 1]};
    return out;
  }

 private:
  size_t tones_, m_, n_;
  std::vector<double> basis_;  // n rows of m basis values
  std::vector<double> chol_;
};

// One window's fit, for a single use.
inline std::vector<std::complex<double>> fit_tone_amplitudes(std::span<const int16_t> x,
                                                             std::span<const double> freqs_hz,
                                                             double rate_hz = kChipRateHz) {
  return ToneFitter(freqs_hz, x.size(), rate_hz).fit(x);
}

}  // namespace test_support
