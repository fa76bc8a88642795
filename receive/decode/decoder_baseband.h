#pragma once
// The decoder's view of the audio: whatever its rate, resampled to 8 kHz,
// turned down by the middle of the band that every tone grid on the tone
// base lies in, and kept as complex baseband at 1600 samples per second.
// That covers 500 Hz either side of the middle flat: the grids (the base to
// 360 Hz above it) with room for a reply 300 Hz off them.
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mthell/tone_grid.h"
#include "platform/audio/resampler.h"

namespace receive {

inline constexpr double kBasebandHz = 1600.0;
// How far a reply may lie off the grid: the grids and that much either side
// stay in the flat part of the band.
inline constexpr double kMostOffsetHz = 300.0;

// The middle of the grids on a tone base.
inline double baseband_centre_hz(int tone_base_hz) { return tone_base_hz + kGridSpanHz / 2.0; }

class Baseband {
 public:
  Baseband(uint32_t input_rate_hz, double centre_hz);
  bool ok() const { return !resampler_ || resampler_->ok(); }

  // Appends the baseband samples that the input completes.
  void push(std::span<const int16_t> in, std::vector<std::complex<float>>& out);
  // After the last input: the rest of the stream.
  void flush(std::vector<std::complex<float>>& out);

 private:
  static constexpr uint32_t kWorkRateHz = 8000;
  static constexpr int kDecimation = 5;
  void take(std::span<const int16_t> work, std::vector<std::complex<float>>& out);

  std::unique_ptr<audio::Resampler> resampler_;  // none at 8 kHz
  std::vector<int16_t> scratch_;
  std::vector<float> taps_;
  std::vector<std::complex<float>> history_;  // mixed samples waiting for the filter
  std::complex<double> phasor_{1.0, 0.0};
  std::complex<double> step_;
  uint64_t mixed_ = 0;
};

}  // namespace receive
