// Properties of the rendered stream: byte-identical runs, independence from
// how the host splits its render calls, the moment a write takes effect,
// silence after the reset, and clamping of the channel sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/opl2/chip_harness.h"
#include "tests/opl2/signal_measure.h"

namespace opl2_test {
namespace {

// Our chip with every render call cut into pieces of `chunk` samples.
class ChunkedChip final : public TestChip {
 public:
  explicit ChunkedChip(size_t chunk) : chunk_(chunk) {}
  void write(uint8_t reg, uint8_t value) override { chip_.write_reg(reg, value); }
  void render(int16_t* out, size_t n) override {
    for (size_t done = 0; done < n; done += chunk_) chip_.render(out + done, std::min(chunk_, n - done));
  }

 private:
  opl2::Chip chip_;
  size_t chunk_;
};

// Tune-up columns with a sine voice, vibrato and tremolo on one channel,
// feedback on another: every render path in play.
std::vector<int16_t> busy_script(TestChip& chip) {
  Session s(chip);
  s.program_reset();
  for (int ch = 0; ch < 7; ++ch) s.load_voice(ch, kPiano);
  Voice wobble = kSine;
  wobble.r20[1] = 0xE1;
  wobble.r40[0] = 0x20;
  wobble.rC0 = 0x0A;
  s.load_voice(7, wobble);
  s.write(0xBD, 0xC0);
  s.play(7, 1500, 63);
  for (int column = 0; column < 20; ++column) {
    for (int ch = 0; ch < 7; ++ch) {
      if ((column + ch) % 3 != 0) {
        s.play(ch, 980 + 40 * ch, 63);
      } else {
        s.stop(ch);
      }
    }
    s.render_ms(25);
  }
  return s.samples;
}

TEST(Render, RunsAreByteIdentical) {
  OurChip a, b;
  EXPECT_EQ(busy_script(a), busy_script(b));
}

TEST(Render, SplittingTheRenderCallsChangesNothing) {
  OurChip whole;
  const std::vector<int16_t> reference = busy_script(whole);
  for (size_t chunk : {1, 7, 63, 64, 65, 1000}) {
    ChunkedChip chunked(chunk);
    EXPECT_EQ(busy_script(chunked), reference) << "chunks of " << chunk;
  }
}

TEST(Render, AWriteTakesEffectOnTheNextSample) {
  OurChip chip;
  Session s(chip);
  s.program_reset();
  Voice v = kSine;
  v.r60[1] = 0xF0;  // attack rate 15: full level at once
  s.load_voice(0, v);
  s.render_samples(100);
  s.play(0, 1000, 63);
  const size_t on = s.render_samples(10);
  EXPECT_EQ(peak_of(s.samples, 0, on), 0);
  EXPECT_GT(s.samples[on], 100);
}

TEST(Render, SilentAfterTheProgramsReset) {
  OurChip chip;
  Session s(chip);
  s.program_reset();
  for (int ch = 0; ch < 9; ++ch) s.play(ch, 1000, 63);  // attack rate 0 everywhere
  s.render_ms(500);
  EXPECT_EQ(peak_of(s.samples, 0, s.now()), 0);
}

TEST(Render, ChannelSumClampsInsteadOfWrapping) {
  // Nine channels, both operators to the output at full level and in phase:
  // 18 x 4084 is far beyond 16 bits.
  OurChip chip;
  Session s(chip);
  s.program_reset();
  Voice loud{{0x21, 0x21}, {0x00, 0x00}, {0xF0, 0xF0}, {0x00, 0x00}, {0x00, 0x00}, 0x01};
  for (int ch = 0; ch < 9; ++ch) s.load_voice(ch, loud);
  for (int ch = 0; ch < 9; ++ch) s.play(ch, 500, 63);
  s.render_ms(20);
  const auto [lo, hi] = std::minmax_element(s.samples.begin(), s.samples.end());
  EXPECT_EQ(*hi, 32767);
  EXPECT_EQ(*lo, -32768);
  // Clamped, not wrapped: the sign follows the waveform's half.
  for (size_t i = 1; i + 1 < s.samples.size(); ++i) {
    if (s.samples[i - 1] == 32767 && s.samples[i + 1] == 32767) {
      ASSERT_GT(s.samples[i], 0) << i;
    }
  }
}

}  // namespace
}  // namespace opl2_test
