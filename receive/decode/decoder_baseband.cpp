/*
 * Turns 16-bit audio into decimated complex samples: it resamples where needed, multiplies by a
 * rotating phasor that brings the centre frequency to 0 Hz, filters, and keeps one result in five.
 * Phase, filter history and sample count carry over between calls, so cutting the 8 kHz stream
 * differently changes nothing. flush() comes last, as the silence it adds stays in the stream.
 */
#include "receive/decode/decoder_baseband.h"

#include <cmath>
#include <numbers>

namespace receive {

namespace {

// A windowed-sinc low-pass at 8 kHz: flat to 500 Hz, down by 1100 Hz, where
// what is left would fold into the band at the decimated rate.
std::vector<float> low_pass_taps() {
  constexpr int kTaps = 63;
  constexpr double kCutHz = 800.0;
  std::vector<float> taps(kTaps);
  double sum = 0.0;
  for (int i = 0; i < kTaps; ++i) {
    const double x = i - (kTaps - 1) / 2.0;
    const double sinc = x == 0.0 ? 1.0 : std::sin(2.0 * std::numbers::pi * kCutHz / 8000.0 * x) / (std::numbers::pi * x);
    const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kTaps - 1)) +
                     0.08 * std::cos(4.0 * std::numbers::pi * i / (kTaps - 1));
    taps[static_cast<size_t>(i)] = static_cast<float>(sinc * w);
    sum += sinc * w;
  }
  // Taps summing to 1 keep a tone at the centre frequency at its input level.
  for (float& t : taps) t = static_cast<float>(t / sum);
  return taps;
}

}  // namespace

Baseband::Baseband(uint32_t input_rate_hz, double centre_hz)
    : taps_(low_pass_taps()), step_(std::polar(1.0, -2.0 * std::numbers::pi * centre_hz / kWorkRateHz)) {
  if (input_rate_hz != kWorkRateHz) resampler_ = std::make_unique<audio::Resampler>(input_rate_hz, kWorkRateHz);
}

void Baseband::push(std::span<const int16_t> in, std::vector<std::complex<float>>& out) {
  if (!resampler_) {
    take(in, out);
    return;
  }
  if (!resampler_->ok()) return;
  scratch_.resize(resampler_->max_output(in.size()));
  size_t consumed = 0;
  const size_t n = resampler_->process(in, scratch_, consumed);
  take({scratch_.data(), n}, out);
}

void Baseband::flush(std::vector<std::complex<float>>& out) {
  if (resampler_ && resampler_->ok()) {
    scratch_.resize(4096);
    size_t n;
    while ((n = resampler_->flush(scratch_)) > 0) take({scratch_.data(), n}, out);
  }
  // The filter's own delay: push silence through it.
  std::vector<int16_t> zeros(taps_.size(), 0);
  // One zero per tap carries the last real sample right through the filter, giving 12 or 13 more
  // outputs.
  take(zeros, out);
}

void Baseband::take(std::span<const int16_t> work, std::vector<std::complex<float>>& out) {
  const size_t n_taps = taps_.size();
  for (int16_t v : work) {
    history_.push_back(std::complex<float>(static_cast<float>(v * phasor_.real()), static_cast<float>(v * phasor_.imag())));
    phasor_ *= step_;
    // Rounding in the repeated products would slowly change the phasor's length, and with it the
    // gain.
    if ((++mixed_ & 1023) == 0) phasor_ /= std::abs(phasor_);
    // One output for every fifth input, once the filter is full.
    if (history_.size() >= n_taps && (mixed_ % kDecimation) == 0) {
      // The first output comes at sample 65, the first multiple of 5 with 63 samples held.
      std::complex<float> acc{};
      const std::complex<float>* h = history_.data() + (history_.size() - n_taps);
      for (size_t i = 0; i < n_taps; ++i) acc += h[i] * taps_[i];
      out.push_back(acc);
    }
    // The newest 63 samples are enough for the next output; trimming rarely spares a move per
    // sample.
    if (history_.size() > 4096) history_.erase(history_.begin(), history_.end() - static_cast<long>(n_taps));
  }
}

}  // namespace receive
