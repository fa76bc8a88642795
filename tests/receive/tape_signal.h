#pragma once
// Synthetic received audio at the tape's rate: steady tones switched on and
// off, and white noise, so the tape's analysis can be checked against what
// the signal is known to hold.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "receive/rx_setting.h"

namespace tape_test {

struct Tone {
  double freq_hz;
  double from_s, to_s;
  double amplitude = 4000;  // about one tone of the chip at full level
};

inline std::vector<int16_t> render(const std::vector<Tone>& tones, double seconds, double noise_rms = 0,
                                   uint32_t seed = 1) {
  const double rate = receive::kTapeRateHz;
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<double> mix(n, 0.0);
  for (const Tone& t : tones) {
    const size_t a = static_cast<size_t>(std::max(0.0, t.from_s) * rate);
    const size_t b = std::min(n, static_cast<size_t>(t.to_s * rate));
    for (size_t i = a; i < b; ++i) mix[i] += t.amplitude * std::sin(2 * std::numbers::pi * t.freq_hz * i / rate);
  }
  if (noise_rms > 0) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, noise_rms);
    for (double& v : mix) v += noise(gen);
  }
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i], -32768.0, 32767.0)));
  return out;
}

// All sixteen receive settings.
inline std::vector<receive::RxSetting> all_settings() {
  std::vector<receive::RxSetting> out;
  for (int speed = 1; speed <= 4; ++speed)
    for (const bool lsb : {false, true})
      for (const bool big : {false, true}) out.push_back({speed, lsb, big});
  return out;
}

}  // namespace tape_test
