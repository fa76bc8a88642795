#pragma once
// Our own transmission as another station would receive it: the sender's
// text rendered by the emulated chip, then what lies between two stations'
// sound cards: the sender's sound card clock running off (column time and
// pitch with it), a tone offset between the two SSB dials that drifts
// slowly, the HF path's fading (hf_channel.h), a step in the level, a
// carrier in the passband (steady or sweeping), white noise, the
// receiver's SSB filter (300 to 2700 Hz) and the receiving sound card's
// rate.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fm/fm_driver.h"
#include "mthell/mthell_send.h"
#include "platform/audio/resampler.h"
#include "platform/delay.h"
#include "state/modes.h"
#include "support/chip_rig.h"
#include "support/hf_channel.h"

namespace test_support {

struct RadioPath {
  double offset_hz = 0.0;          // added to every tone
  double drift_hz_per_min = 0.0;   // and growing by this much per minute
  double clock_error = 0.0;        // +0.002: the sender's clock 0.2 % fast
  bool ssb_filter = true;          // the receiver's 300 to 2700 Hz
  double snr_db = INFINITY;        // one full tone against the noise in 2500 Hz
  uint32_t rate_hz = 44100;        // the receiving sound card's rate
  uint32_t seed = 1;               // the noise's
  Watterson fading;                // none unless set
  uint32_t fading_seed = 1;
  // The signal's level steps by step_db (from where it stood) at step_s.
  double step_s = 0.0, step_db = 0.0;
  double start_db = 0.0;           // its level before the step
  // A carrier at carrier_hz (sweeping carrier_sweep_hz_per_s from there),
  // carrier_db against one full tone; none while not finite.
  double carrier_db = -INFINITY;
  double carrier_hz = 1000.0;
  double carrier_sweep_hz_per_s = 0.0;
};

// The sender's signal at the chip's rate: lead_ms of silence, the text sent as
// `send` sends it (and one idle column), tail_ms of silence.
inline std::vector<int16_t> render_send(const std::string& text, int speed, bool lsb, bool big,
                                        uint16_t lead_ms = 1000, uint16_t tail_ms = 1000) {
  ChipRig rig;
  rig.start_up();
  platform::delay(lead_ms);
  bl = big ? 1 : 0;
  usblsb = lsb ? -1 : 1;
  for (char ch : text) mthellsend(static_cast<signed char>(ch), speed);
  mthellsend(255, speed);
  bl = 0;
  usblsb = 1;
  platform::delay(tail_ms);
  return std::move(rig.sink.samples);
}

// The power (mean square) of one full-level tone in the chip's samples.
inline double full_tone_power() {
  static const double power = [] {
    ChipRig rig;
    rig.start_up();
    FM_PLAY_TONE(0, 1000, 63);
    platform::delay(1000);
    FM_STOP_TONE(0);
    const auto& s = rig.sink.samples;
    double sum = 0.0;
    const size_t from = s.size() / 2;
    for (size_t i = from; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
    return sum / static_cast<double>(s.size() - from);
  }();
  return power;
}

namespace detail {

inline std::vector<int16_t> resample(std::span<const int16_t> in, uint32_t from_hz, uint32_t to_hz) {
  if (from_hz == to_hz) return {in.begin(), in.end()};
  audio::Resampler rs(from_hz, to_hz);
  std::vector<int16_t> out(rs.max_output(in.size()));
  size_t consumed = 0;
  out.resize(rs.process(in, out, consumed));
  std::vector<int16_t> tail(4096);
  size_t n;
  while ((n = rs.flush(tail)) > 0) out.insert(out.end(), tail.begin(), tail.begin() + static_cast<long>(n));
  return out;
}

// Odd-length FIRs at 8 kHz: a Hilbert transformer and the SSB band-pass.
inline std::vector<double> hilbert_taps(int n) {
  std::vector<double> h(static_cast<size_t>(n), 0.0);
  const int mid = n / 2;
  for (int i = 0; i < n; ++i) {
    const int k = i - mid;
    if (k % 2 == 0) continue;
    const double w = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    h[static_cast<size_t>(i)] = 2.0 / (std::numbers::pi * k) * w;
  }
  return h;
}

inline std::vector<double> band_pass_taps(int n, double lo_hz, double hi_hz, double rate_hz) {
  std::vector<double> h(static_cast<size_t>(n));
  const int mid = n / 2;
  auto lp = [&](double fc, int k) {
    return k == 0 ? 2.0 * fc / rate_hz : std::sin(2.0 * std::numbers::pi * fc / rate_hz * k) / (std::numbers::pi * k);
  };
  for (int i = 0; i < n; ++i) {
    const int k = i - mid;
    const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1)) +
                     0.08 * std::cos(4.0 * std::numbers::pi * i / (n - 1));
    h[static_cast<size_t>(i)] = (lp(hi_hz, k) - lp(lo_hz, k)) * w;
  }
  return h;
}

inline std::vector<double> convolve_same(const std::vector<double>& x, const std::vector<double>& h) {
  // y[i] = sum over k of h[k] x[i + mid - k]: centred, so no delay.
  const long n = static_cast<long>(h.size()), mid = n / 2, len = static_cast<long>(x.size());
  std::vector<double> y(x.size(), 0.0);
  for (long i = 0; i < len; ++i) {
    const long k_lo = std::max(0L, i + mid - (len - 1)), k_hi = std::min(n - 1, i + mid);
    double acc = 0.0;
    for (long k = k_lo; k <= k_hi; ++k) acc += h[static_cast<size_t>(k)] * x[static_cast<size_t>(i + mid - k)];
    y[static_cast<size_t>(i)] = acc;
  }
  return y;
}

}  // namespace detail

// Samples from the chip (at its own rate) as the receiving station records them.
inline std::vector<int16_t> through_radio(std::span<const int16_t> chip, const RadioPath& path) {
  constexpr uint32_t kWorkHz = 8000;
  // The sender's clock: its samples go out at its own idea of the chip's rate.
  const auto sender_hz = static_cast<uint32_t>(std::lround(opl2::kSampleRateHz * (1.0 + path.clock_error)));
  const std::vector<int16_t> work = detail::resample(chip, sender_hz, kWorkHz);
  std::vector<double> x(work.begin(), work.end());
  // The tone offset (the analytic signal turned by the offset's phase) and
  // the fading, both on the analytic signal.
  const bool turned = path.offset_hz != 0.0 || path.drift_hz_per_min != 0.0;
  if (turned || path.fading.active()) {
    const std::vector<double> hx = detail::convolve_same(x, detail::hilbert_taps(63));
    std::vector<std::complex<double>> z(x.size());
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      const double t_s = static_cast<double>(i) / kWorkHz;
      const double f = path.offset_hz + path.drift_hz_per_min * t_s / 60.0;
      z[i] = std::complex<double>(x[i], hx[i]) * std::polar(1.0, phase);
      phase = std::fmod(phase + 2.0 * std::numbers::pi * f / kWorkHz, 2.0 * std::numbers::pi);
    }
    x = watterson_fade(z, kWorkHz, path.fading, path.fading_seed);
  }
  if (path.start_db != 0.0 || path.step_db != 0.0) {
    const auto at = static_cast<size_t>(path.step_s * kWorkHz);
    for (size_t i = 0; i < x.size(); ++i) x[i] *= std::pow(10.0, (path.start_db + (i >= at ? path.step_db : 0.0)) / 20.0);
  }
  if (std::isfinite(path.carrier_db)) {
    const double a = std::sqrt(2.0 * full_tone_power()) * std::pow(10.0, path.carrier_db / 20.0);
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      const double t_s = static_cast<double>(i) / kWorkHz;
      x[i] += a * std::cos(phase);
      phase = std::fmod(phase + 2.0 * std::numbers::pi * (path.carrier_hz + path.carrier_sweep_hz_per_s * t_s) / kWorkHz,
                        2.0 * std::numbers::pi);
    }
  }
  if (std::isfinite(path.snr_db)) {
    // White noise of the given power in 2500 Hz, across the whole 4 kHz band.
    const double sigma = std::sqrt(full_tone_power() * std::pow(10.0, -path.snr_db / 10.0) * (kWorkHz / 2.0) / 2500.0);
    std::mt19937 rng(path.seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (double& v : x) v += noise(rng);
  }
  if (path.ssb_filter) x = detail::convolve_same(x, detail::band_pass_taps(101, 300.0, 2700.0, kWorkHz));
  double peak = 1.0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  const double scale = std::min(1.0, 30000.0 / peak);
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::lround(x[i] * scale));
  return detail::resample(out, kWorkHz, path.rate_hz);
}

// Character error rate: the edit distance from what was sent, over its length.
inline double char_error_rate(const std::string& sent, const std::string& got) {
  std::vector<size_t> prev(got.size() + 1), cur(got.size() + 1);
  for (size_t j = 0; j <= got.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= sent.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= got.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (sent[i - 1] == got[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return sent.empty() ? 0.0 : static_cast<double>(prev[got.size()]) / static_cast<double>(sent.size());
}

}  // namespace test_support
