// The measured facts of the chip's signal for the program's two voices:
// steady level, attack and release times, pitch, and seven tones together.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/opl2/chip_harness.h"
#include "tests/opl2/signal_measure.h"

namespace opl2_test {
namespace {

// What measure_tone reads off one tone. Times count from key-on or key-off, and their dB targets
// are relative to the tone's own held level, not to full scale.
struct ToneFigures {
  int peak = 0;
  double steady_dbfs = 0;
  double attack_ms[4] = {};   // to -20, -6, -3, -1 dB after key-on
  double release_ms[3] = {};  // to -20, -40, -60 dB after key-off
  double pitch_hz = 0;
};

constexpr double kAttackDb[4] = {-20, -6, -3, -1};
constexpr double kReleaseDb[3] = {-20, -40, -60};

// Reset, voice on channel 0, a tone at vol 63 held 600 ms, then 500 ms of release.
ToneFigures measure_tone(TestChip& chip, const Voice& voice, int freq_hz) {
  Session s(chip);
  s.program_reset();
  s.load_voice(0, voice);
  s.render_ms(5);
  s.play(0, freq_hz, 63);
  // render_ms returns the index of the first sample it adds, so on is the first sample after
  // key-on and, below, off the first after key-off.
  const size_t on = s.render_ms(600);
  s.stop(0);
  const size_t off = s.render_ms(500);
  // The slowest voice in the table is within 1 dB after 101 ms, so from 300 ms on the attack no
  // longer affects the level.
  const size_t steady = on + ms_to_samples(300);

  ToneFigures f;
  f.peak = peak_of(s.samples, steady, off);
  f.steady_dbfs = dbfs(f.peak);
  const std::vector<double> rise = level_envelope(s.samples, on, off);
  const std::vector<double> fall = level_envelope(s.samples, off, s.now());
  // rise starts at key-on, hence the indices less on; the window runs from 300 to 595 ms. The
  // release is measured against this same level.
  const double ref = mean_of(rise, steady - on, off - on - ms_to_samples(5));
  for (int i = 0; i < 4; ++i) f.attack_ms[i] = ms_until_above(rise, ref, kAttackDb[i]);
  for (int i = 0; i < 3; ++i) f.release_ms[i] = ms_until_below(fall, ref, kReleaseDb[i]);
  f.pitch_hz = zero_crossing_hz(s.samples, on + ms_to_samples(200), off);
  return f;
}

struct FigureCase {
  const char* name;
  Voice voice;
  int freq_hz;
  double attack_ms[4];
  double release_ms[3];
  double pitch_hz;
};

// The same level twice: 4085 / 32768 is 0.1247, and 20 * log10 of that is -18.08 dB.
constexpr double kSteadyDbfs = -18.08;
constexpr int kSteadyPeak = 4085;

// Within a voice only the pitch changes from row to row. The release falls evenly in dB, about 91
// ms per 20 dB for the piano voice, while the attack does not.
const FigureCase kFigureCases[] = {
    {"piano_900", kPiano, 900, {39.1, 67.7, 82.7, 101.0}, {90.6, 181.7, 274}, 893.6},
    {"piano_1100", kPiano, 1100, {39.1, 67.7, 82.7, 101.0}, {90.6, 181.7, 274}, 1092.4},
    {"piano_1220", kPiano, 1220, {39.1, 67.7, 82.7, 101.0}, {90.6, 181.7, 274}, 1212.3},
    {"sine_900", kSine, 900, {4.9, 8.5, 10.4, 12.8}, {45.4, 91.1, 137}, 893.6},
    {"sine_1100", kSine, 1100, {4.9, 8.5, 10.4, 12.8}, {45.4, 91.1, 137}, 1092.4},
    {"sine_1220", kSine, 1220, {4.9, 8.5, 10.4, 12.8}, {45.4, 91.1, 137}, 1212.3},
};

class ToneFiguresTest : public ::testing::TestWithParam<FigureCase> {};

TEST_P(ToneFiguresTest, MeetsTheMeasuredFigures) {
  const FigureCase& c = GetParam();
  OurChip chip;
  const ToneFigures f = measure_tone(chip, c.voice, c.freq_hz);
  EXPECT_EQ(f.peak, kSteadyPeak);
  EXPECT_NEAR(f.steady_dbfs, kSteadyDbfs, 0.2);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(f.attack_ms[i], c.attack_ms[i], 2.0) << "attack to " << kAttackDb[i] << " dB";
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f.release_ms[i], c.release_ms[i], 2.0) << "release to " << kReleaseDb[i] << " dB";
  }
  // 0.57 % below the request, plus the F-number's truncation.
  EXPECT_NEAR(f.pitch_hz, c.pitch_hz, 0.05);
  // The table's pitch has one decimal, which allows no closer check than 0.05 Hz; the computed
  // pitch does.
  EXPECT_NEAR(f.pitch_hz, sounding_hz(c.freq_hz), 0.01);
}

TEST_P(ToneFiguresTest, AgreesWithTheOracle) {
#ifndef MTHELL_HAVE_NUKED
  GTEST_SKIP() << "Nuked OPL3 (libadplug) not available";
#else
  const FigureCase& c = GetParam();
  OurChip ours;
  NukedChip nuked;
  const ToneFigures a = measure_tone(ours, c.voice, c.freq_hz);
  const ToneFigures b = measure_tone(nuked, c.voice, c.freq_hz);
  EXPECT_EQ(a.peak, b.peak);
  // 0.1 ms is about 5 samples, far tighter than the 2 ms allowed against the table.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.attack_ms[i], b.attack_ms[i], 0.1) << "attack to " << kAttackDb[i] << " dB";
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.release_ms[i], b.release_ms[i], 0.1) << "release to " << kReleaseDb[i] << " dB";
  EXPECT_NEAR(a.pitch_hz, b.pitch_hz, 0.001);
#endif
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Voices, ToneFiguresTest, ::testing::ValuesIn(kFigureCases),
                         [](const ::testing::TestParamInfo<FigureCase>& row) { return std::string(row.param.name); });

// The tune-up chord: seven piano tones at vol 63 add up to about -1.2 dBFS
// and never clip.
int seven_tone_peak(TestChip& chip) {
  Session s(chip);
  s.program_reset();
  for (int ch = 0; ch < 7; ++ch) s.load_voice(ch, kPiano);
  s.render_ms(5);
  // 980 to 1220 Hz in steps of 40 Hz.
  for (int ch = 0; ch < 7; ++ch) s.play(ch, 980 + 40 * ch, 63);
  const size_t on = s.render_ms(1000);
  return peak_of(s.samples, on, s.now());
}

TEST(SevenTones, PeakNearMinus1dBfsWithoutClipping) {
  OurChip chip;
  const int peak = seven_tone_peak(chip);
  // Seven peaks of 4085 falling on one sample would give 28595; the tones come close to that
  // within the second rendered.
  EXPECT_NEAR(peak, 28425, 300);
  EXPECT_LT(peak, 32767);
#ifdef MTHELL_HAVE_NUKED
  NukedChip nuked;
  EXPECT_EQ(peak, seven_tone_peak(nuked));
#endif
}

}  // namespace
}  // namespace opl2_test
