// Scoring on the picture of energy, where the path flutters: one row lit by
// a tone whose phase and level change from bin to bin, with a share of its
// power leaking into the rows beside it. The glyph that lights that row
// alone must score above one that lights its neighbours too (their leak is
// no stroke) and above silence, however the tone's phase turns.
#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <random>

#include "receive/decode/decoder_flutter.h"

namespace {

using receive::Complex;

// A template lighting `rows` over bins [first, first + len) at u = 1.
receive::GlyphTemplate lit(std::initializer_list<int> rows, int64_t first, int len) {
  receive::GlyphTemplate t;
  for (int r : rows) {
    receive::Chunk c;
    c.row = r;
    c.first_bin = first;
    c.len = len;
    c.values_at = t.values.size();
    c.energy = static_cast<float>(len);
    c.spread = static_cast<float>(len);
    t.values.insert(t.values.end(), static_cast<size_t>(len), 1.0f);
    t.chunks.push_back(c);
  }
  t.first_bin = first;
  t.end_bin = first + len;
  return t;
}

TEST(DecoderFlutter, ARowLitAloneOutscoresItsLeakAndSilence) {
  constexpr int64_t kFirst = 0;
  constexpr int kLen = 40;
  constexpr double kLeak = 0.08;
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, std::sqrt(0.5f));
  receive::RowBins bins;
  bins.reset(kFirst);
  for (int m = 0; m < kLen; ++m) {
    std::array<Complex, kToneRows> bin{};
    // A Rayleigh tap of unit mean power on row 4, its leak on rows 3 and 5,
    // and a little noise everywhere.
    bin[4] = Complex(g(rng), g(rng));
    bin[3] = static_cast<float>(std::sqrt(kLeak)) * Complex(g(rng), g(rng));
    bin[5] = static_cast<float>(std::sqrt(kLeak)) * Complex(g(rng), g(rng));
    for (auto& b : bin) b += 0.03f * Complex(g(rng), g(rng));
    bins.append(bin);
  }
  receive::Levels lv;
  lv.amplitude = 1.0;
  lv.noise = 0.001;
  lv.flutter = true;
  lv.leak = kLeak;
  const double alone = receive::flutter_score(lit({4}, kFirst, kLen), 0, bins, lv, 1);
  const double wide = receive::flutter_score(lit({3, 4, 5}, kFirst, kLen), 0, bins, lv, 1);
  const double elsewhere = receive::flutter_score(lit({7}, kFirst, kLen), 0, bins, lv, 1);
  EXPECT_GT(alone, 0.0);
  EXPECT_GT(alone, wide);
  EXPECT_LT(elsewhere, 0.0);
  // What a glyph taken as read shows: the tone's mean power, and its leak.
  const receive::FlutterMeasure seen = receive::measure_flutter(lit({4}, kFirst, kLen), bins, lv, 1);
  EXPECT_NEAR(seen.tone_power, 1.0, 0.35);
  EXPECT_NEAR(seen.leak, kLeak, 0.05);
}

}  // namespace
