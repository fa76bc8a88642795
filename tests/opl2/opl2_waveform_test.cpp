// The four waveforms and their enable (reg 0x01 bit 5).
#include <gtest/gtest.h>

#include <vector>

#include "tests/opl2/chip_harness.h"
#include "tests/opl2/signal_measure.h"

namespace opl2_test {
namespace {

// 200 ms of a held carrier at full level (attack rate 15) with waveform `wave`.
std::vector<int16_t> held_wave(uint8_t wave, bool wave_select) {
  OurChip chip;
  Session s(chip);
  s.program_reset();
  if (!wave_select) s.write(0x01, 0x00);
  Voice v = kSine;
  v.r60[1] = 0xF0;
  v.rE0[1] = wave;
  s.load_voice(0, v);
  s.play(0, 1000, 63);
  const size_t on = s.render_ms(200);
  return {s.samples.begin() + static_cast<long>(on), s.samples.end()};
}

TEST(Waveforms, SelectOffPlaysSineWhateverTheRegister) {
  const std::vector<int16_t> sine = held_wave(0, true);
  for (uint8_t wave = 1; wave < 4; ++wave) {
    EXPECT_EQ(held_wave(wave, false), sine) << int(wave);
    EXPECT_NE(held_wave(wave, true), sine) << int(wave);
  }
}

struct WaveCase {
  uint8_t wave;
  double negative_share;  // of samples below -1 (the chip's silent negative half is -1)
  double quiet_share;     // of samples within 1 of zero
  double crossings_hz;    // rising zero crossings per second (0: none)
};

TEST(Waveforms, ShapesOfTheFour) {
  // 0 sine; 1 positive half only; 2 both halves positive; 3 the rising
  // quarter of each half, positive.
  for (const WaveCase c : {WaveCase{0, 0.5, 0.0, sounding_hz(1000)}, WaveCase{1, 0.0, 0.5, 0.0},
                           WaveCase{2, 0.0, 0.0, 0.0}, WaveCase{3, 0.0, 0.5, 0.0}}) {
    SCOPED_TRACE(int(c.wave));
    const std::vector<int16_t> s = held_wave(c.wave, true);
    size_t negative = 0, quiet = 0;
    for (int16_t v : s) {
      negative += v < -1;
      quiet += v >= -1 && v <= 1;
    }
    EXPECT_NEAR(static_cast<double>(negative) / s.size(), c.negative_share, 0.02);
    EXPECT_NEAR(static_cast<double>(quiet) / s.size(), c.quiet_share, 0.02);
    EXPECT_NEAR(zero_crossing_hz(s, 0, s.size()), c.crossings_hz, 0.5);
    EXPECT_EQ(peak_of(s, 0, s.size()), c.wave == 0 ? 4085 : 4084);
  }
}

}  // namespace
}  // namespace opl2_test
