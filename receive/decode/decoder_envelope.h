#pragma once
// How the MT Hell voice rises after a key-on and dies away after a key-off,
// measured once from the emulated chip: the attack from silence and the
// release from full level as the chip's envelope attenuation. Both depend
// only on where the level stands, so a key-on during a release (or a key-off
// during an attack) carries on along the same curves from that level.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace receive {

class PianoEnvelope {
 public:
  // The chip's attenuation units: 0 is full level, 511 silent, 32 units 6 dB.
  static constexpr double kSilent = 511.0;

  // Measured on first use from the emulated chip, then shared.
  static const PianoEnvelope& chip();

  // The attenuation t_ms after a key-on (attack) or key-off (release) that
  // found the level at att0.
  double attack(double att0, double t_ms) const;
  double release(double att0, double t_ms) const { return std::min(kSilent, att0 + release_per_ms_ * t_ms); }
  // Where on the attack from silence the level att0 lies, in ms; with it,
  // attack_at(origin + t) is attack(att0, t) without a search.
  double attack_origin_ms(double att0) const;
  double attack_at(double ms_from_silence) const {
    const double at = std::max(0.0, ms_from_silence * samples_per_ms_);
    const size_t i = static_cast<size_t>(at);
    if (i + 1 >= attack_.size()) return 0.0;
    const double frac = at - static_cast<double>(i);
    return attack_[i] + frac * (attack_[i + 1] - attack_[i]);
  }
  // Amplitude relative to full level.
  static double amplitude(double att);
  // The same from a table, for the templates' inner loops.
  float amplitude_fast(double att) const {
    const size_t i = static_cast<size_t>(att * 8.0 + 0.5);
    return i < amplitude_.size() ? amplitude_[i] : 0.0f;
  }
  // Time from silence to full level.
  double attack_ms() const { return attack_.size() / samples_per_ms_; }

 private:
  PianoEnvelope();
  std::vector<int16_t> attack_;  // per chip sample from a key-on in silence
  std::vector<float> amplitude_;  // per eighth of an attenuation unit
  double release_per_ms_ = 0.0;
  double samples_per_ms_ = 0.0;
};

}  // namespace receive
