#include "platform/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_test_util.h"
#include "platform/audio_sink.h"
#include "platform/opl2/chip_rate.h"

namespace {

using audio::Resampler;
using audio_test::sine;

// Feeds `in` in blocks of `block` samples through output room of only `room`
// samples at a time (so the converter must hold input back), then flushes.
std::vector<int16_t> run(Resampler& r, const std::vector<int16_t>& in, size_t block, size_t room) {
  std::vector<int16_t> out;
  std::vector<int16_t> buf(room);
  size_t at = 0;
  while (at < in.size()) {
    const size_t n = std::min(block, in.size() - at);
    std::span<const int16_t> chunk(in.data() + at, n);
    while (!chunk.empty()) {
      size_t used = 0;
      const size_t got = r.process(chunk, buf, used);
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      chunk = chunk.subspan(used);
      if (used == 0 && got == 0) ADD_FAILURE() << "converter stalled";
      if (used == 0 && got == 0) return out;
    }
    at += n;
  }
  while (size_t got = r.flush(buf)) out.insert(out.end(), buf.begin(), buf.begin() + got);
  return out;
}

struct LengthCase {
  uint32_t out_rate_hz;
  size_t n_in, block, room;
};

class ResamplerLength : public ::testing::TestWithParam<LengthCase> {};

// Nothing is lost at the tail and nothing is added: n samples in give
// n * out / in samples out, whatever the block sizes.
TEST_P(ResamplerLength, OutputLengthFollowsTheRateRatio) {
  const LengthCase c = GetParam();
  Resampler r(opl2::kSampleRateHz, c.out_rate_hz);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<int16_t> in = sine(440, 8000, c.n_in, opl2::kSampleRateHz);
  const std::vector<int16_t> out = run(r, in, c.block, c.room);
  const double expected = double(c.n_in) * c.out_rate_hz / opl2::kSampleRateHz;
  EXPECT_NEAR(double(out.size()), expected, 1.0) << "in " << c.n_in << " -> " << c.out_rate_hz;
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerLength,
                         ::testing::Values(LengthCase{48000, 49716, 497, 4096},
                                           LengthCase{48000, 100003, 1000, 37},  // room smaller than a block
                                           LengthCase{48000, 1, 1, 4096},
                                           LengthCase{44100, 99432, 333, 4096},
                                           LengthCase{8000, 49716, 497, 4096},
                                           LengthCase{96000, 49716, 4096, 100},
                                           LengthCase{22050, 12345, 7, 3}),
                         [](const auto& row) {
                           const LengthCase& c = row.param;
                           return std::to_string(c.out_rate_hz) + "Hz_" + std::to_string(c.n_in) + "in_blocks" +
                                  std::to_string(c.block) + "_room" + std::to_string(c.room);
                         });

// A sine keeps its pitch, its level and its timing: the zero crossings in the
// middle of the output fall where the input's do (no delay is left in).
TEST(Resampler, SineKeepsPitchLevelAndTiming) {
  for (const uint32_t out_rate : {48000u, 44100u, 96000u}) {
    Resampler r(opl2::kSampleRateHz, out_rate);
    const std::vector<int16_t> in = sine(997, 10000, 2 * opl2::kSampleRateHz, opl2::kSampleRateHz);
    const std::vector<int16_t> out = run(r, in, 497, 4096);
    const auto tin = audio_test::rising_crossings(in, opl2::kSampleRateHz, opl2::kSampleRateHz / 2,
                                                  3 * opl2::kSampleRateHz / 2);
    const auto tout = audio_test::rising_crossings(out, out_rate, out_rate / 2, 3 * out_rate / 2);
    ASSERT_EQ(tin.size(), tout.size()) << out_rate;
    EXPECT_NEAR(audio_test::measured_hz(tout), 997.0, 0.01) << out_rate;
    EXPECT_NEAR(tout.front(), tin.front(), 2e-6) << out_rate;
    const double level_db = 20 * std::log10(audio_test::rms(out, out_rate / 2, 3 * out_rate / 2) /
                                            audio_test::rms(in, opl2::kSampleRateHz / 2, 3 * opl2::kSampleRateHz / 2));
    EXPECT_NEAR(level_db, 0.0, 0.05) << out_rate;
  }
}

// The same input gives the same bytes: on a fresh converter, and on one that
// was flushed after another stream (no dither, no state left behind).
TEST(Resampler, SameInputSameBytes) {
  const std::vector<int16_t> in = sine(1234, 20000, 30000, opl2::kSampleRateHz);
  Resampler a(opl2::kSampleRateHz, 48000);
  Resampler b(opl2::kSampleRateHz, 48000);
  const std::vector<int16_t> first = run(a, in, 497, 4096);
  EXPECT_EQ(run(b, in, 1000, 512), first);
  EXPECT_EQ(run(a, in, 497, 4096), first);
}

TEST(Resampler, ZeroRateIsRefused) {
  Resampler r(opl2::kSampleRateHz, 0);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error(), nullptr);
}

}  // namespace
