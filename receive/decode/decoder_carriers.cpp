#include "receive/decode/decoder_carriers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace receive {

namespace {

// A bin holds a carrier's track while it is a peak that stands this far above
// the median (as a frame holds a signal while listening) and within 20 dB of
// the strongest.
constexpr double kStrongOverMedian = 20.0;
constexpr double kBelowStrongest = 0.01;
constexpr float kSteady = 4.0f;
constexpr int kMostMisses = 3;
// The canceller's time constant, and how often it turns its frequency.
constexpr double kFollowS = 2.0;
constexpr int kTurnEvery = 256;
constexpr double kTurnGain = 0.5;
// Its frequency and amplitude when found come from this much of the past.
constexpr double kFindS = 4.0;
// A carrier whose level falls below this share of what it had is let go.
constexpr double kLetGoShare = 0.2;
// A sweep that turns the phase less than this over the window is a steady tone.
constexpr double kLeastSweepTurn = 0.5;
constexpr int kSweepParts = 16;
// At most this many at once.
constexpr size_t kMostCarriers = 4;

}  // namespace

CarrierCanceller::CarrierCanceller(double rate_hz, int frame, double detect_s)
    : rate_hz_(rate_hz),
      frame_(frame),
      detect_frames_(std::max(2, static_cast<int>(std::ceil(detect_s * rate_hz / (frame / 2.0))))),
      track_(static_cast<size_t>(frame), 0),
      level_(static_cast<size_t>(frame), 0.0f),
      misses_(static_cast<size_t>(frame), 0) {}

void CarrierCanceller::observe(const std::vector<float>& power, float median, const std::vector<int>& bins,
                               int64_t frame_start, std::complex<float>* z, size_t n, int64_t z_first) {
  std::vector<int> next(track_.size(), 0);
  // Strong: far above the median, not far below the strongest (the window's
  // sidelobes of a strong tone stand far above a quiet median), and a peak.
  float top = 0.0f;
  for (int k : bins) top = std::max(top, power[static_cast<size_t>(k)]);
  const float strong = std::max(static_cast<float>(kStrongOverMedian) * median, static_cast<float>(kBelowStrongest) * top);
  for (int k : bins) {
    const size_t i = static_cast<size_t>(k);
    if (!(power[i] > strong) || median <= 0.0f) continue;
    if ((i > 0 && power[i - 1] > power[i]) || (i + 1 < power.size() && power[i + 1] > power[i])) continue;
    next[i] = 1;  // strong: how far its track reaches comes below
  }
  // And steady: within 6 dB of the track's level, but for a few frames
  // (a row keyed on the carrier's own pitch beats with it); a row of MT Hell
  // rises and falls by far more from column to column.
  std::vector<float> next_level(track_.size(), 0.0f);
  std::vector<int> next_misses(track_.size(), 0);
  for (int k : bins) {
    const size_t i = static_cast<size_t>(k);
    if (next[i] == 0) continue;
    size_t from = i;
    int best = -1;
    for (size_t j = i > 0 ? i - 1 : i; j <= std::min(i + 1, track_.size() - 1); ++j)
      if (track_[j] > best) {
        best = track_[j];
        from = j;
      }
    if (track_[from] == 0) {
      next_level[i] = power[i];
      continue;
    }
    const float level = level_[from];
    const bool steady = power[i] < kSteady * level && power[i] * kSteady > level;
    next_misses[i] = steady ? 0 : misses_[from] + 1;
    if (next_misses[i] > kMostMisses) {
      next[i] = 1;
      next_level[i] = power[i];
      next_misses[i] = 0;
      continue;
    }
    next[i] = track_[from] + (steady ? 1 : 0);
    next_level[i] = steady ? 0.7f * level + 0.3f * power[i] : level;
  }
  track_ = next;
  level_ = next_level;
  misses_ = next_misses;
  for (int k : bins) {
    const size_t i = static_cast<size_t>(k);
    if (track_[i] < detect_frames_ || carriers_.size() >= kMostCarriers) continue;
    // A local peak only, and one not followed already.
    if ((i > 0 && power[i - 1] > power[i]) || (i + 1 < power.size() && power[i + 1] > power[i])) continue;
    const int signed_k = k < frame_ / 2 ? k : k - frame_;
    double omega = 2.0 * std::numbers::pi * signed_k / frame_;
    bool known = false;
    for (const Carrier& c : carriers_) known = known || std::abs(c.omega - omega) < 4.0 * std::numbers::pi / frame_;
    if (known) continue;
    // Its frequency from the turn of its phase between the halves of the
    // last seconds, its amplitude from the mean over them.
    const int64_t end = std::min(frame_start + frame_, z_first + static_cast<int64_t>(n));
    const int64_t len = std::min<int64_t>(static_cast<int64_t>(kFindS * rate_hz_), end - z_first);
    if (len < frame_) continue;
    const int64_t from = end - len;
    auto mean_over = [&](int64_t a, int64_t b, double w) {
      std::complex<double> sum{};
      for (int64_t m = a; m < b; ++m)
        sum += std::complex<double>(z[m - z_first]) * std::polar(1.0, -w * static_cast<double>(m));
      return sum / static_cast<double>(b - a);
    };
    // Over ever longer halves: each turn is read within half a turn, which
    // the shorter halves before have made sure of.
    for (const int64_t half : {len / 32, len / 8, len / 2}) {
      if (half < 8) continue;
      const std::complex<double> a1 = mean_over(end - 2 * half, end - half, omega), a2 = mean_over(end - half, end, omega);
      omega += std::arg(a2 * std::conj(a1)) / static_cast<double>(half);
    }
    // A sweep: the frequency in each sixteenth of the window, from the turn
    // between its halves (an eighth of a second each, so read within 4 Hz),
    // and the line through them; the phase then runs on a parabola about the
    // window's middle.
    const int64_t part = len / kSweepParts, half_part = part / 2;
    double rate = 0.0;
    if (half_part >= 8) {
      double st = 0.0, sw = 0.0, stt = 0.0, stw = 0.0;
      for (int piece = 0; piece < kSweepParts; ++piece) {
        const int64_t a = from + piece * part;
        const std::complex<double> h1 = mean_over(a, a + half_part, omega), h2 = mean_over(a + half_part, a + part, omega);
        const double w = omega + std::arg(h2 * std::conj(h1)) / static_cast<double>(half_part);
        const double t = static_cast<double>(a + half_part);
        st += t;
        sw += w;
        stt += t * t;
        stw += t * w;
      }
      const double den = kSweepParts * stt - st * st;
      if (den > 0.0) rate = (kSweepParts * stw - st * sw) / den;
    }
    if (std::abs(rate) * static_cast<double>(len) * static_cast<double>(len) / 8.0 < kLeastSweepTurn) rate = 0.0;
    const double centre = static_cast<double>(from + end) / 2.0;
    auto phase_at = [&](int64_t m) {
      const double d = static_cast<double>(m) - centre;
      return omega * d + 0.5 * rate * d * d;
    };
    std::complex<double> sum{};
    for (int64_t m = from; m < end; ++m) sum += std::complex<double>(z[m - z_first]) * std::polar(1.0, -phase_at(m));
    Carrier c;
    c.amplitude = sum / static_cast<double>(len);  // at phase phase_at(m)
    c.last_amplitude = c.amplitude;
    c.found_level = std::abs(c.amplitude);
    c.rate = rate;
    // Out of everything kept, as the tone (or the sweep) ran before.
    for (size_t m = 0; m < n; ++m)
      z[m] -= std::complex<float>(c.amplitude * std::polar(1.0, phase_at(z_first + static_cast<int64_t>(m))));
    c.next_sample = z_first + static_cast<int64_t>(n);
    c.omega = omega + rate * (static_cast<double>(c.next_sample) - centre);
    c.phasor = std::polar(1.0, std::fmod(phase_at(c.next_sample), 2.0 * std::numbers::pi));
    carriers_.push_back(c);
    track_[i] = 0;
  }
}

void CarrierCanceller::cancel(std::complex<float>* z, size_t n, int64_t first) {
  const double mu = 1.0 / (kFollowS * rate_hz_);
  for (Carrier& c : carriers_) {
    if (c.next_sample != first) {
      // A gap (none is expected): pick the phase up where it now is.
      c.phasor = std::polar(1.0, std::fmod(c.omega * static_cast<double>(first), 2.0 * std::numbers::pi));
      c.next_sample = first;
    }
    std::complex<double> step = std::polar(1.0, c.omega);
    const std::complex<double> sweep = std::polar(1.0, c.rate);
    for (size_t m = 0; m < n; ++m) {
      const std::complex<double> v(z[m]);
      c.amplitude += mu * (v * std::conj(c.phasor) - c.amplitude);
      z[m] = std::complex<float>(v - c.amplitude * c.phasor);
      c.phasor *= step;
      if (c.rate != 0.0) {
        step *= sweep;
        c.omega += c.rate;
      }
      if (++c.since_turn == kTurnEvery) {
        // The amplitude turning means the frequency is off: follow it.
        c.since_turn = 0;
        const double turn = std::arg(c.amplitude * std::conj(c.last_amplitude));
        c.omega += kTurnGain * turn / kTurnEvery;
        step = std::polar(1.0, c.omega);
        c.last_amplitude = c.amplitude;
        c.phasor /= std::abs(c.phasor);
      }
    }
    c.next_sample = first + static_cast<int64_t>(n);
  }
  std::erase_if(carriers_, [](const Carrier& c) { return std::abs(c.amplitude) < kLetGoShare * c.found_level; });
}

}  // namespace receive
