// The FFT helper: a tone lands in its bin at its full size whatever the
// transform's length, the Hann windows have their textbook shape, and plans
// made and destroyed on many threads at once stay whole (FFTW's planner is
// shared by the whole process).
#include "platform/audio/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using audio::ComplexFft;
using audio::RealFft;

struct Size {
  size_t n;
  size_t bin;  // where the test tone sits
};
// Powers of two, and lengths of other factors (FFTW plans them otherwise).
constexpr Size kSizes[] = {{64, 5}, {1000, 123}, {1024, 1}, {1536, 700}, {4096, 2047}, {4410, 441}, {8192, 4000}};

// e^(2 pi i bin t / n): all its energy in bin `bin`, n there.
// Returns the largest error against that.
double complex_tone_error(ComplexFft& fft, size_t bin) {
  const size_t n = fft.size();
  std::complex<float>* d = fft.data();
  for (size_t t = 0; t < n; ++t) {
    const double ph = 2 * std::numbers::pi * static_cast<double>(bin * t % n) / static_cast<double>(n);
    d[t] = {static_cast<float>(std::cos(ph)), static_cast<float>(std::sin(ph))};
  }
  fft.run();
  double worst = 0;
  for (size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(std::abs(d[k]) - (k == bin ? double(n) : 0.0)));
  return worst / static_cast<double>(n);
}

// cos(2 pi bin t / n): n / 2 in bin `bin` of the half spectrum, nothing
// elsewhere; the input is kept.
double real_tone_error(RealFft& fft, size_t bin) {
  const size_t n = fft.size();
  float* in = fft.input();
  for (size_t t = 0; t < n; ++t)
    in[t] = static_cast<float>(std::cos(2 * std::numbers::pi * static_cast<double>(bin * t % n) / static_cast<double>(n)));
  const std::vector<float> before(in, in + n);
  fft.run();
  double worst = 0;
  for (size_t k = 0; k < fft.bins(); ++k)
    worst = std::max(worst, std::abs(std::abs(fft.output()[k]) - (k == bin ? n / 2.0 : 0.0)));
  for (size_t t = 0; t < n; ++t)
    if (in[t] != before[t]) return 1.0;  // the input changed
  return worst / static_cast<double>(n);
}

TEST(Fft, AToneLandsInItsBinAtFullSize) {
  for (const Size& s : kSizes) {
    ComplexFft c(s.n);
    EXPECT_LT(complex_tone_error(c, s.bin), 1e-4) << s.n << " points, complex";
    RealFft r(s.n);
    ASSERT_TRUE(r.ok()) << s.n;
    EXPECT_EQ(r.bins(), s.n / 2 + 1);
    EXPECT_LT(real_tone_error(r, s.bin), 1e-4) << s.n << " points, real";
    // Run again on the same plan: the same answer.
    EXPECT_LT(real_tone_error(r, s.bin / 2 + 1), 1e-4) << s.n << " points, real, again";
  }
}

TEST(Fft, HannWindows) {
  for (const size_t n : {2u, 5u, 64u, 255u, 1000u}) {
    const auto sym = audio::hann_symmetric(n);
    const auto mid = audio::hann_centred(n);
    ASSERT_EQ(sym.size(), n);
    ASSERT_EQ(mid.size(), n);
    // The symmetric window is 0 at both ends and, for an odd length, 1 in the middle.
    EXPECT_NEAR(sym.front(), 0.0, 1e-15) << n;
    EXPECT_NEAR(sym.back(), 0.0, 1e-15) << n;
    if (n % 2 == 1) {
      EXPECT_NEAR(sym[n / 2], 1.0, 1e-15) << n;
    }
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(sym[i], sym[n - 1 - i], 1e-12) << n << " at " << i;
      EXPECT_NEAR(mid[i], mid[n - 1 - i], 1e-12) << n << " at " << i;
      EXPECT_GT(mid[i], 0.0) << n << " at " << i;
      EXPECT_LE(mid[i], 1.0) << n << " at " << i;
      sum += mid[i];
    }
    // The centred window's cosine sums to nothing over whole periods: its mean is 1/2.
    EXPECT_NEAR(sum, n / 2.0, 1e-9) << n;
  }
  // A figure: the second point of a 5-point symmetric window is sin^2(pi/4).
  EXPECT_NEAR(audio::hann_symmetric(5)[1], 0.5, 1e-15);
  EXPECT_NEAR(audio::hann_centred(2)[0], 0.5, 1e-15);
}

// The decoder's thread and the main thread plan at the same time in the
// program; here eight threads make, run and destroy plans of every size at
// once, and every transform still comes out right.
TEST(Fft, ManyThreadsPlanAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::vector<double> worst(kThreads, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &worst] {
      for (int round = 0; round < kRounds; ++round) {
        const Size& s = kSizes[static_cast<size_t>(t + round) % std::size(kSizes)];
        ComplexFft c(s.n);
        RealFft r(s.n);
        worst[static_cast<size_t>(t)] =
            std::max({worst[static_cast<size_t>(t)], complex_tone_error(c, s.bin), r.ok() ? real_tone_error(r, s.bin) : 1.0});
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_LT(worst[static_cast<size_t>(t)], 1e-4) << "thread " << t;
}

}  // namespace
