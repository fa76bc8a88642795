// Our own transmission as the reply: `send --wav` of a text, noise added and
// the whole signal moved a few hertz off our grid, read through `monitor
// --fast --screen`; the drawn cells are read back into a picture, and every
// glyph of the text must be found in it where it was sent, at every speed
// setting, in USB and LSB, Normal and Big Text Mode.
#include <gtest/gtest.h>
#include <fftw3.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "mthell/glyphs.h"
#include "receive/rx_setting.h"
#include "support/run_program.h"
#include "glyph_match.h"
#include "tape_dump.h"
#include "tape_signal.h"

namespace {

using receive::RxSetting;
using tape_test::best_near;
using tape_test::Found;
using tape_test::match;
using tape_test::PixelColumn;
using tape_test::Placed;
using tape_test::placed;

constexpr const char* kText = "CQ DE G4ABC";
constexpr double kOffsetHz = 3.0;
// A tone of the chip at full level, in sample units, and the noise: a tone
// stands this far above the noise in 2500 Hz.
constexpr double kToneRms = 4085 / std::numbers::sqrt2;
constexpr double kSnrDb = 6;

std::vector<float> read_wav(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> out(static_cast<size_t>(info.frames));
  sf_readf_float(f, out.data(), info.frames);
  sf_close(f);
  rate = info.samplerate;
  return out;
}

bool write_float_wav(const std::string& path, const std::vector<float>& x, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size()));
  sf_close(f);
  return true;
}

// Every frequency of x moved by shift_hz (the analytic signal turned), then
// white noise added.
std::vector<float> off_grid_in_noise(const std::vector<float>& x, int rate, double shift_hz, double noise_rms) {
  const size_t n = x.size();
  auto* buf = fftwf_alloc_complex(n);
  fftwf_plan fwd = fftwf_plan_dft_1d(static_cast<int>(n), buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_plan back = fftwf_plan_dft_1d(static_cast<int>(n), buf, buf, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (size_t i = 0; i < n; ++i) {
    buf[i][0] = x[i] * 32768.0f;  // in sample units, as the noise is
    buf[i][1] = 0;
  }
  fftwf_execute(fwd);
  // Positive frequencies doubled, negative ones gone.
  for (size_t k = 1; k < n; ++k) {
    const float g = k < (n + 1) / 2 ? 2.0f : (k == n / 2 && n % 2 == 0 ? 1.0f : 0.0f);
    buf[k][0] *= g;
    buf[k][1] *= g;
  }
  fftwf_execute(back);
  std::vector<float> out(n);
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, noise_rms);
  for (size_t i = 0; i < n; ++i) {
    const std::complex<double> z(buf[i][0] / n, buf[i][1] / n);
    const double turned = (z * std::polar(1.0, 2 * std::numbers::pi * shift_hz * i / rate)).real();
    out[i] = static_cast<float>((turned + noise(gen)) / 32768.0);
  }
  fftwf_destroy_plan(fwd);
  fftwf_destroy_plan(back);
  fftwf_free(buf);
  return out;
}

class TapeReads : public ::testing::TestWithParam<RxSetting> {};

TEST_P(TapeReads, EveryGlyphOfOurTransmissionIsFound) {
  const RxSetting s = GetParam();
  const auto dir = test_support::scratch_dir("tape-" + std::to_string(s.speed) + (s.lsb ? "l" : "u") + (s.big ? "b" : "n"));
  std::vector<std::string> mode = {"--speed", std::to_string(s.speed)};
  if (s.lsb) mode.push_back("--lsb");
  if (s.big) mode.push_back("--big");
  std::vector<std::string> send = {"send", "--no-device", "--wav", (dir / "sent.wav").string()};
  send.insert(send.end(), mode.begin(), mode.end());
  send.push_back(kText);
  ASSERT_EQ(test_support::run_mthell(dir, send).status, 0);
  int rate = 0;
  const auto sent = read_wav((dir / "sent.wav").string(), rate);
  ASSERT_FALSE(sent.empty());
  const double noise_rms = kToneRms / std::pow(10.0, kSnrDb / 20) * std::sqrt(rate / 2.0 / 2500.0);
  ASSERT_TRUE(write_float_wav((dir / "heard.wav").string(), off_grid_in_noise(sent, rate, kOffsetHz, noise_rms), rate));

  // A page wide enough for the whole text.
  ::setenv("COLUMNS", "200", 1);
  ::setenv("LINES", "37", 1);
  std::vector<std::string> monitor = {"monitor", "--fast", "--screen", (dir / "tape.txt").string()};
  monitor.insert(monitor.end(), mode.begin(), mode.end());
  monitor.push_back((dir / "heard.wav").string());
  const auto run = test_support::run_mthell(dir, monitor);
  ::unsetenv("COLUMNS");
  ::unsetenv("LINES");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto dumps = tape_test::parse_dumps(test_support::read_file(dir / "tape.txt"));
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].row_ascii(0).find(s.heading()), std::string::npos) << dumps[0].row_ascii(0);
  const auto tape = tape_test::tape_pixels(dumps[0]);
  const auto glyphs = placed(kText);
  ASSERT_GE(tape.size(), static_cast<size_t>(glyphs.back().column + lets[glyphs.back().ch - kFirstGlyphCode].ncols));

  for (const Placed& g : glyphs) {
    const Found f = best_near(tape, g.ch, g.column);
    // The glyph is there, and no other glyph fits that place better.
    // Speed setting 1 smears the strokes (the chip's slow attack and release).
    EXPECT_GT(f.score, s.speed == 1 && !s.big ? 0.45 : 0.65) << g.ch << " at column " << g.column;
    const int width = lets[g.ch - kFirstGlyphCode].ncols;
    int better = 0;
    for (int c = kFirstGlyphCode; c < kLastGlyphCode; ++c)
      if (c != g.ch && match(tape, static_cast<char>(c), f.x, f.dy, width) > f.score) ++better;
    EXPECT_EQ(better, 0) << g.ch << " at column " << g.column << ", score " << f.score;
  }
  // Upside down (the sideband mistaken) it does not read.
  double flipped = 0;
  for (const Placed& g : glyphs) {
    std::vector<PixelColumn> turned = tape;
    for (auto& c : turned) std::reverse(c.begin(), c.end());
    flipped += best_near(turned, g.ch, g.column).score;
  }
  double upright = 0;
  for (const Placed& g : glyphs) upright += best_near(tape, g.ch, g.column).score;
  EXPECT_GT(upright, flipped + 0.1 * glyphs.size());
}

std::string setting_name(const ::testing::TestParamInfo<RxSetting>& info) {
  std::string n = info.param.heading();
  std::erase(n, ' ');
  return n;
}

INSTANTIATE_TEST_SUITE_P(EverySetting, TapeReads, ::testing::ValuesIn(tape_test::all_settings()), setting_name);

}  // namespace
