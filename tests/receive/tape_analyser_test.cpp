// The tape's analysis: where the grid lies, which cells a tone lights, one
// column per column time, and a gain that makes weak and strong replies look
// alike while noise alone stays dim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "receive/rx_setting.h"
#include "receive/tape/tape_analyser.h"
#include "receive/tape/tape_gain.h"
#include "tape_signal.h"

namespace {

using receive::RxSetting;
using receive::TapeAnalyser;
using receive::TapeColumn;
using tape_test::Tone;

constexpr double kPitch = 49716.0 / 50000.0;  // the chip sounds every tone this much low

std::vector<TapeColumn> analyse(const RxSetting& s, const std::vector<int16_t>& audio, size_t block = 80) {
  TapeAnalyser a(s);
  std::vector<TapeColumn> out;
  for (size_t at = 0; at < audio.size(); at += block)
    a.write(std::span<const int16_t>(audio).subspan(at, std::min(block, audio.size() - at)), out);
  return out;
}

// The level of the cell of grid row r (-1 to 9): the brighter of its halves.
float cell_db(const TapeColumn& c, int r) { return std::max(c[2 * (r + 1)], c[2 * (r + 1) + 1]); }

std::string name(const RxSetting& s) { return s.heading(); }

TEST(RxSetting, TheGridIsWhereTheChipSoundsItTurnedOverInLsb) {
  for (const RxSetting& s : tape_test::all_settings()) {
    const int step = static_cast<int>(s.spacing_hz());
    for (int r = 0; r < kToneRows; ++r) {
      const int request = s.lsb ? 900 + (9 - r) * step : 900 + r * step;
      // 0.57 % low, and the F-number's truncation takes at most 0.2 % more.
      EXPECT_LE(s.row_hz(r), request * kPitch + 0.01) << name(s) << " row " << r;
      EXPECT_GT(s.row_hz(r), request * kPitch * 0.998) << name(s) << " row " << r;
    }
    EXPECT_EQ(s.lowest_hz(), s.lsb ? s.row_hz(8) : s.row_hz(0));
    EXPECT_EQ(s.highest_hz(), s.lsb ? s.row_hz(0) : s.row_hz(8));
    // Beyond the outer rows one spacing a row, away from the grid.
    const double out = s.lsb ? 1 : -1;
    EXPECT_NEAR(s.position_hz(-1), s.row_hz(0) + out * s.spacing_hz(), 1e-9);
    EXPECT_NEAR(s.position_hz(4.5), (s.row_hz(4) + s.row_hz(5)) / 2, 1e-9);
  }
  // The measured pitch of the lowest row at speed setting 1.
  EXPECT_NEAR(RxSetting{}.row_hz(0), 893.6, 0.1);
  RxSetting tuned;
  tuned.offset_hz = 7.5;
  for (int r = 0; r < kToneRows; ++r) EXPECT_NEAR(tuned.row_hz(r), RxSetting{}.row_hz(r) + 7.5, 1e-9);
}

// A steady tone on row 4 lights that row's cell whole, in every setting; the
// rows two away stay dark, and the cells around it are dimmer.
TEST(TapeAnalyser, ATonedRowLightsItsCellAtEverySetting) {
  for (const RxSetting& s : tape_test::all_settings()) {
    const auto audio = tape_test::render({{s.row_hz(4), 0, 30}}, 30);
    const auto cols = analyse(s, audio);
    ASSERT_GT(cols.size(), 10u) << name(s);
    const TapeColumn& c = cols[cols.size() / 2];
    // Amplitude 4000 of full scale 32768.
    const float full = static_cast<float>(20 * std::log10(4000.0 / 32768.0));
    EXPECT_NEAR(cell_db(c, 4), full, 1.5) << name(s);
    // Both halves of the row's cell lie a quarter spacing from the tone.
    EXPECT_NEAR(c[10], c[11], 1.0) << name(s);
    for (const int r : {2, 6}) EXPECT_LT(cell_db(c, r), full - 15) << name(s) << " row " << r;
    for (const int r : {-1, 0, 8, 9}) EXPECT_LT(cell_db(c, r), full - 30) << name(s) << " row " << r;
  }
}

TEST(TapeAnalyser, AToneOffTheGridLightsOneHalfMoreThanTheOther) {
  for (const double quarter : {0.25, -0.25}) {
    RxSetting s;
    s.speed = 3;
    const auto audio = tape_test::render({{s.row_hz(4) + quarter * s.spacing_hz(), 0, 10}}, 10);
    const TapeColumn c = analyse(s, audio)[30];
    const float upper = c[11], lower = c[10];
    if (quarter > 0) {
      EXPECT_GT(upper, lower + 2) << "a tone above the row brightens the upper half";
    } else {
      EXPECT_GT(lower, upper + 2) << "a tone below the row brightens the lower half";
    }
  }
}

// One column per column time, the same columns however the audio is cut up.
TEST(TapeAnalyser, OneColumnPerColumnTimeWhateverTheBlocks) {
  for (const RxSetting& s : tape_test::all_settings()) {
    const double seconds = 12;
    const auto audio = tape_test::render({{s.row_hz(2), 1, 5}, {s.row_hz(7), 3, 9}}, seconds, 300);
    const auto a = analyse(s, audio, 80);
    const auto b = analyse(s, audio, 4099);
    const double expected = seconds * 1000 / s.column_ms();
    EXPECT_NEAR(static_cast<double>(a.size()), expected, 1.0) << name(s);
    ASSERT_EQ(a.size(), b.size()) << name(s);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << name(s) << " column " << i;
  }
}

// Two lit columns, two dark, two lit: the dark ones stay well down, so the
// strokes of a glyph stay apart at every setting.
TEST(TapeAnalyser, DarkColumnsBetweenLitOnesStayDark) {
  for (const RxSetting& s : tape_test::all_settings()) {
    const double t = s.column_ms() / 1000;
    const double f = s.row_hz(5);
    const auto audio = tape_test::render({{f, 0, 2 * t}, {f, 4 * t, 6 * t}, {f, 8 * t, 40 * t}}, 40 * t);
    const auto cols = analyse(s, audio);
    ASSERT_GT(cols.size(), 8u);
    const float lit = std::max(cell_db(cols[0], 5), cell_db(cols[1], 5));
    for (const int k : {2, 3, 6, 7}) EXPECT_LT(cell_db(cols[k], 5), lit - 10) << name(s) << " column " << k;
    EXPECT_GT(cell_db(cols[4], 5), lit - 3) << name(s);
  }
}

// A pattern of strokes, its brightness as the gain shows it.
std::vector<std::array<float, receive::kColumnPixels>> shown(const RxSetting& s, double amplitude, double noise) {
  std::vector<Tone> tones;
  const double t = s.column_ms() / 1000;
  for (int k = 0; k < 200; ++k) {
    for (int r = 0; r < kToneRows; ++r) {
      if ((k * 7 + r * 3) % 4 == 0) tones.push_back({s.row_hz(r), k * t, (k + 1) * t, amplitude});
    }
  }
  const auto cols = analyse(s, tape_test::render(tones, 200 * t, noise));
  receive::TapeGain gain;
  std::vector<std::array<float, receive::kColumnPixels>> out;
  for (const TapeColumn& c : cols) out.push_back(gain.take(c));
  return out;
}

TEST(TapeGain, AWeakReplyLooksLikeAStrongOne) {
  RxSetting s;
  s.speed = 2;
  // 40 dB apart, each 20 dB above its own noise.
  const auto strong = shown(s, 8000, 8000 / 10.0 / std::sqrt(2.0) * 3);
  const auto weak = shown(s, 80, 80 / 10.0 / std::sqrt(2.0) * 3);
  ASSERT_EQ(strong.size(), weak.size());
  double worst = 0;
  for (size_t k = receive::TapeGain::kHistoryColumns; k < strong.size(); ++k)
    for (size_t p = 0; p < strong[k].size(); ++p) worst = std::max(worst, double(std::abs(strong[k][p] - weak[k][p])));
  EXPECT_LT(worst, 0.05);
  // And both use the whole range: the strokes bright, the ground dark.
  float top = 0;
  for (const auto& c : strong) top = std::max(top, *std::max_element(c.begin(), c.end()));
  EXPECT_GT(top, 0.95f);
}

// An HF path fades the whole grid by 20 dB for a few seconds: once the
// gain has followed the fade (within kTopColumns columns), the dimmed
// strokes show nearly as bright as before it, on a ground still dark, long
// before the noise floor's history has forgotten the strong signal.
class TapeGainFade : public ::testing::TestWithParam<int> {};

TEST_P(TapeGainFade, FadedStrokesStayBright) {
  RxSetting s;
  s.speed = GetParam();
  constexpr int kFadeFrom = 80, kFadeTo = 180, kColumns = 220;
  std::vector<Tone> tones;
  const double t = s.column_ms() / 1000;
  const auto lit = [](int k, int r) { return (k * 7 + r * 3) % 4 == 0; };
  for (int k = 0; k < kColumns; ++k)
    for (int r = 0; r < kToneRows; ++r)
      if (lit(k, r)) tones.push_back({s.row_hz(r), k * t, (k + 1) * t, k >= kFadeFrom && k < kFadeTo ? 800.0 : 8000.0});
  // The noise 20 dB below the faded level.
  const auto cols = analyse(s, tape_test::render(tones, kColumns * t, 800 / 10.0 / std::sqrt(2.0) * 3));
  receive::TapeGain gain;
  std::vector<std::array<float, receive::kColumnPixels>> shown_cols;
  for (const TapeColumn& c : cols) shown_cols.push_back(gain.take(c));
  // Mean brightness of the lit cells and of the dark ones over columns [from, to).
  const auto means = [&](int from, int to, double& strokes, double& ground) {
    double sl = 0, sd = 0;
    int nl = 0, nd = 0;
    for (int k = from; k < to; ++k)
      for (int r = 0; r < kToneRows; ++r) {
        const auto& c = shown_cols[static_cast<size_t>(k)];
        const double b = std::max(c[static_cast<size_t>(2 * (r + 1))], c[static_cast<size_t>(2 * (r + 1) + 1)]);
        // Cells beside a stroke in time catch its window's edge: only cells
        // whose neighbours agree count.
        if (lit(k, r) && lit(k - 1, r) == lit(k + 1, r)) {
          sl += b;
          ++nl;
        } else if (!lit(k, r) && !lit(k - 1, r) && !lit(k + 1, r)) {
          sd += b;
          ++nd;
        }
      }
    strokes = sl / std::max(1, nl);
    ground = sd / std::max(1, nd);
  };
  ASSERT_GE(shown_cols.size(), static_cast<size_t>(kFadeTo));
  double before = 0, before_ground = 0, faded = 0, faded_ground = 0;
  means(receive::TapeGain::kHistoryColumns, kFadeFrom, before, before_ground);
  means(kFadeFrom + receive::TapeGain::kTopColumns + 2, kFadeFrom + receive::TapeGain::kHistoryColumns - 1, faded,
        faded_ground);
  EXPECT_GT(before, 0.7) << s.heading();
  EXPECT_GT(faded, 0.85 * before) << s.heading();
  EXPECT_LT(faded_ground, 0.25) << s.heading();
}

INSTANTIATE_TEST_SUITE_P(Speeds, TapeGainFade, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return "Speed" + std::to_string(i.param); });

TEST(TapeGain, NoiseAloneStaysDim) {
  RxSetting s;
  const auto cols = shown(s, 0, 2000);
  double sum = 0, top = 0;
  size_t n = 0;
  for (size_t k = receive::TapeGain::kHistoryColumns; k < cols.size(); ++k)
    for (const float b : cols[k]) {
      sum += b;
      top = std::max<double>(top, b);
      ++n;
    }
  EXPECT_LT(sum / n, 0.15);
  EXPECT_LT(top, 0.75);
}

// A noiseless input (a recording, a loop-back) has a noise floor of digital
// silence: the gain keeps a floor of its own, so a transmission that begins
// after silence shows its strokes on a dark ground from its first columns,
// not a white block while the history fills.
TEST(TapeGain, NoiselessTransmissionStartsOnADarkGround) {
  for (const RxSetting& s : tape_test::all_settings()) {
    const double t = s.column_ms() / 1000;
    std::vector<Tone> tones;
    // 20 columns of silence, then one row held and another keyed on and off.
    for (int k = 20; k < 120; ++k) {
      tones.push_back({s.row_hz(2), k * t, (k + 1) * t, 4000});
      if (k % 4 < 2) tones.push_back({s.row_hz(6), k * t, (k + 1) * t, 4000});
    }
    const auto cols = analyse(s, tape_test::render(tones, 120 * t));
    receive::TapeGain gain;
    double worst_mean = 0;
    for (size_t k = 0; k < cols.size(); ++k) {
      const auto b = gain.take(cols[k]);
      if (k < 20) continue;
      double sum = 0;
      for (const float v : b) sum += v;
      worst_mean = std::max(worst_mean, sum / static_cast<double>(b.size()));
    }
    // Two rows of eleven lit at most: the ground stays dark around them, in
    // the first column as later (a floor of digital silence lights half of it).
    EXPECT_LT(worst_mean, 0.45) << name(s);
  }
}

}  // namespace
