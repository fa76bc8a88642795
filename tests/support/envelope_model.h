#pragma once
// A tone's loudness over time as the chip shapes it, measured from one tone
// the chip rendered, and replayed for any keying: the attack after a key-on
// and the release after a key-off each depend only on where the level stands,
// so a key-on during a release (or a key-off during an attack) carries on
// along the same curves from that level.
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "support/goertzel.h"

namespace test_support {

class EnvelopeModel {
 public:
  // From the samples of one tone at pitch_hz keyed on at sample 0 and off at
  // key_off (long enough to reach its full level), then left to die away.
  static EnvelopeModel measure(std::span<const int16_t> samples, double pitch_hz, size_t key_off) {
    constexpr size_t kWindow = 100;  // two cycles near 1 kHz
    constexpr size_t kStride = 8;
    const double pitch[1] = {pitch_hz};
    std::vector<double> level(samples.size(), 0.0);
    for (size_t i = 0; i < samples.size(); i += kStride) {
      const size_t from = i >= kWindow / 2 ? i - kWindow / 2 : 0;
      const size_t to = std::min(samples.size(), from + kWindow);
      const double a = std::abs(fit_tone_amplitudes(samples.subspan(from, to - from), pitch)[0]);
      for (size_t j = i; j < std::min(samples.size(), i + kStride); ++j) level[j] = a;
    }
    EnvelopeModel m;
    // The held level: the median of the last fifth before the key-off.
    std::vector<double> held(level.begin() + static_cast<long>(key_off * 4 / 5), level.begin() + static_cast<long>(key_off));
    std::nth_element(held.begin(), held.begin() + static_cast<long>(held.size() / 2), held.end());
    m.full_ = held[held.size() / 2];
    double peak = 0.0;
    for (size_t i = 0; i < key_off; ++i) {
      peak = std::max(peak, std::min(1.0, level[i] / m.full_));
      m.attack_.push_back(peak);  // rises only
    }
    double floor = 1.0;
    for (size_t i = key_off; i < samples.size(); ++i) {
      floor = std::min(floor, level[i] / m.full_);
      m.release_.push_back(floor);  // falls only
    }
    m.attack_.front() = 0.0;
    m.release_.push_back(0.0);
    return m;
  }

  // The held level in sample units (peak of the sine).
  double full_amplitude() const { return full_; }

  // n samples of envelope (1 = held level) after a key-on (keyed) or key-off
  // from `level`; returns the level after them.
  double run(double level, bool keyed, std::span<float> out) const {
    const std::vector<double>& curve = keyed ? attack_ : release_;
    size_t p = 0;
    if (keyed)
      p = static_cast<size_t>(std::lower_bound(curve.begin(), curve.end(), level) - curve.begin());
    else
      p = static_cast<size_t>(std::lower_bound(curve.begin(), curve.end(), level, std::greater<double>()) -
                              curve.begin());
    const double beyond = keyed ? 1.0 : 0.0;
    auto at = [&](size_t i) { return i < curve.size() ? curve[i] : beyond; };
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(at(p + i));
    return at(p + out.size());
  }

 private:
  std::vector<double> attack_;   // from silence, rising
  std::vector<double> release_;  // from the held level, falling
  double full_ = 1.0;
};

}  // namespace test_support
