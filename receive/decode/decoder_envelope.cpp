/*
 * Keys one note of the piano patch on and off on a private emulated chip and turns the carrier's
 * envelope into lookup data: a falling attack curve, one release rate and an amplitude table. The
 * constructor does all the measuring, and chip() shares the single result. Lookups search the
 * attack curve for a given attenuation and read on from there, so they rely on it never rising.
 */
#include "receive/decode/decoder_envelope.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "fm/fm_driver.h"
#include "fm/voices.h"
#include "platform/opl2/opl2_chip.h"

namespace receive {

namespace {

// Channel 0's operators: modulator at offset 0, carrier at 3.
constexpr uint8_t kMod = 0x00;
constexpr uint8_t kCar = 0x03;
constexpr int kProbeHz = 1000;

}  // namespace

PianoEnvelope::PianoEnvelope() {
  opl2::Chip chip;
  // Turns on waveform select, without which an OPL2 ignores the 0xE0 writes below.
  chip.write_reg(0x01, 0x20);
  const PATCH& p = piano;
  const uint8_t ops[2] = {kMod, kCar};
  for (int i = 0; i < 2; ++i) {
    chip.write_reg(static_cast<uint8_t>(0x20 + ops[i]), p.chars[i]);
    chip.write_reg(static_cast<uint8_t>(0x40 + ops[i]), p.ksl_lev[i]);
    chip.write_reg(static_cast<uint8_t>(0x60 + ops[i]), p.att_dec[i]);
    chip.write_reg(static_cast<uint8_t>(0x80 + ops[i]), p.sus_rel[i]);
    chip.write_reg(static_cast<uint8_t>(0xE0 + ops[i]), p.wav_sel[i]);
  }
  chip.write_reg(0xC0, p.fb_conn);
  const uint16_t v = fm_get_block_fnum(kProbeHz);
  chip.write_reg(0xA0, static_cast<uint8_t>(v & 0xFF));
  // Block in bits 2 to 4, the top two bits of the frequency number below them. The key-on bit is
  // left out, so that writing this value alone later releases the note at the same pitch.
  const uint8_t b0 = static_cast<uint8_t>(((v >> 10) << 2) | ((v >> 8) & 0x03));
  chip.write_reg(0xB0, static_cast<uint8_t>(0x20 | b0));
  int16_t sample = 0;
  // Attack: until full level.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    chip.render(&sample, 1);
    const int env = chip.envelope(0, 1);
    attack_.push_back(static_cast<int16_t>(env));
    if (env == 0) break;
  }
  // Release from full level: its rate, counted until silence.
  chip.write_reg(0xB0, b0);
  size_t n = 0;
  for (; n < 1 << 20; ++n) {
    chip.render(&sample, 1);
    if (chip.envelope(0, 1) >= kSilent) break;
  }
  samples_per_ms_ = chip.rate_hz() / 1000.0;
  // The loop leaves n at the index of the first silent sample, hence n + 1: silence at n = 999
  // means 1000 samples for 511 units.
  release_per_ms_ = kSilent / (static_cast<double>(n + 1) / samples_per_ms_);
  amplitude_.resize(static_cast<size_t>(kSilent * 8) + 2);
  for (size_t i = 0; i < amplitude_.size(); ++i) amplitude_[i] = static_cast<float>(amplitude(static_cast<double>(i) / 8.0));
}

double PianoEnvelope::attack_origin_ms(double att0) const {
  if (att0 <= 0.0) return attack_ms();
  // From silence (most tones): the attack's very start.
  if (!attack_.empty() && attack_.front() <= att0) return 0.0;
  // Ordered by greater, the search finds the first sample at or below att0: in 511, 300, 100, 0 a
  // level of 200 gives index 2.
  const auto it = std::lower_bound(attack_.begin(), attack_.end(), att0, std::greater<double>());
  return static_cast<double>(it - attack_.begin()) / samples_per_ms_;
}

const PianoEnvelope& PianoEnvelope::chip() {
  static const PianoEnvelope envelope;
  return envelope;
}

double PianoEnvelope::attack(double att0, double t_ms) const {
  if (att0 <= 0.0) return 0.0;
  // Where the attack from silence passes att0; it only falls.
  const auto it = std::lower_bound(attack_.begin(), attack_.end(), att0, std::greater<double>());
  const double at = static_cast<double>(it - attack_.begin()) + t_ms * samples_per_ms_;
  const size_t i = static_cast<size_t>(at);
  if (i + 1 >= attack_.size()) return 0.0;
  const double frac = at - static_cast<double>(i);
  return std::min(att0, attack_[i] + frac * (attack_[i + 1] - attack_[i]));
}

double PianoEnvelope::amplitude(double att) {
  if (att >= kSilent) return 0.0;
  if (att <= 0.0) return 1.0;
  return std::exp2(-att / 32.0);
}

}  // namespace receive
