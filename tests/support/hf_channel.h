#pragma once
// An HF channel simulator after Watterson's model (the one ITU-R F.1487
// describes): the signal reaches the receiver over two paths of equal mean
// power, the second `delay_ms` later than the first, and each path is a
// complex Gaussian tap g(t) whose Doppler spectrum is a Gaussian of
// frequency spread 2 sigma = `spread_hz`. The channel acts on the analytic
// signal of the audio (the audio as the SSB transmitter puts it on the air,
// moved down to 0 Hz):
//
//   y(t) = Re( g1(t) z(t) + g2(t) z(t - delay) ),   E|g1|^2 = E|g2|^2 = 1/2,
//
// so the mean power of what arrives equals what was sent, and a single tone
// fades as a Rayleigh variable. Each tap is complex white Gaussian noise from
// its own seeded generator, passed through a Gaussian low-pass whose power
// response is the Doppler spectrum, at a tap rate 32 times the spread, and
// drawn out to the audio rate by linear interpolation (the spectrum is
// nothing above twice the spread, so the steps are far finer than any change
// of the tap). The same seed gives the same fades on every run and machine.
//
// The standard channels: "good" 0.5 ms / 0.1 Hz, "moderate" 1 ms / 0.5 Hz,
// "poor" 2 ms / 1 Hz, "flutter" 0.5 ms / 10 Hz.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace test_support {

struct Watterson {
  std::string name = "none";
  double delay_ms = 0.0;
  double spread_hz = 0.0;  // 0: no fading
  bool active() const { return spread_hz > 0.0; }
};

inline Watterson watterson_good() { return {"good", 0.5, 0.1}; }
inline Watterson watterson_moderate() { return {"moderate", 1.0, 0.5}; }
inline Watterson watterson_poor() { return {"poor", 2.0, 1.0}; }
inline Watterson watterson_flutter() { return {"flutter", 0.5, 10.0}; }
inline std::vector<Watterson> watterson_channels() {
  return {watterson_good(), watterson_moderate(), watterson_poor(), watterson_flutter()};
}

// One path's tap, n samples at rate_hz, of mean power `power`.
inline std::vector<std::complex<double>> watterson_tap(size_t n, double rate_hz, double spread_hz, double power,
                                                       uint32_t seed) {
  // Power spectrum exp(-f^2 / (2 s^2)), s = spread / 2: the filter's amplitude
  // response is its square root, exp(-f^2 / (4 s^2)), whose impulse response is
  // h(t) = exp(-(2 pi s t)^2); taken over four of its deviations either side.
  const double s = spread_hz / 2.0;
  const double tap_hz = 32.0 * spread_hz;
  const double sigma_t = 1.0 / (2.0 * std::numbers::sqrt2 * std::numbers::pi * s);
  const int half = static_cast<int>(std::ceil(4.0 * sigma_t * tap_hz));
  std::vector<double> h(static_cast<size_t>(2 * half + 1));
  double energy = 0.0;
  for (int i = -half; i <= half; ++i) {
    const double t = i / tap_hz;
    const double v = std::exp(-std::pow(2.0 * std::numbers::pi * s * t, 2));
    h[static_cast<size_t>(i + half)] = v;
    energy += v * v;
  }
  for (double& v : h) v /= std::sqrt(energy);
  const size_t n_tap = static_cast<size_t>(std::ceil(static_cast<double>(n) / rate_hz * tap_hz)) + 2;
  std::mt19937 rng(seed);
  std::normal_distribution<double> white(0.0, std::sqrt(power / 2.0));
  std::vector<std::complex<double>> w(n_tap + h.size());
  for (auto& v : w) v = {white(rng), white(rng)};
  std::vector<std::complex<double>> g(n_tap);
  for (size_t k = 0; k < n_tap; ++k) {
    std::complex<double> acc{};
    for (size_t i = 0; i < h.size(); ++i) acc += h[i] * w[k + i];
    g[k] = acc;
  }
  std::vector<std::complex<double>> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / rate_hz * tap_hz;
    const size_t k = static_cast<size_t>(x);
    const double f = x - static_cast<double>(k);
    out[i] = (1.0 - f) * g[k] + f * g[k + 1];
  }
  return out;
}

// The analytic signal z (z[i] at rate_hz) through the channel; seed picks the fades.
inline std::vector<double> watterson_fade(const std::vector<std::complex<double>>& z, double rate_hz,
                                          const Watterson& ch, uint32_t seed) {
  std::vector<double> y(z.size());
  if (!ch.active()) {
    for (size_t i = 0; i < z.size(); ++i) y[i] = z[i].real();
    return y;
  }
  const auto g1 = watterson_tap(z.size(), rate_hz, ch.spread_hz, 0.5, seed * 2654435761u + 1);
  const auto g2 = watterson_tap(z.size(), rate_hz, ch.spread_hz, 0.5, seed * 2654435761u + 2);
  const auto d = static_cast<size_t>(std::lround(ch.delay_ms * rate_hz / 1000.0));
  for (size_t i = 0; i < z.size(); ++i) {
    std::complex<double> v = g1[i] * z[i];
    if (i >= d) v += g2[i] * z[i - d];
    y[i] = v.real();
  }
  return y;
}

}  // namespace test_support
