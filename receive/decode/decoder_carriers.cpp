#include "receive/decode/decoder_carriers.h"

#include "receive/decode/decoder_carrier_fit.h"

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
// A carrier whose level falls below this share of what it had is let go;
// so is one that moves no block for this many times as long as a row stays
// lit (strokes on its pitch may cover it for about that long), and one whose
// blocks hold less than this share of it for as long as a row stays lit (it
// has gone: a stroke beating with it cancels it only for a while).
constexpr double kLetGoShare = 0.2;
constexpr int64_t kLetGoDetects = 3;
constexpr double kFaintShare = 0.3;
// A sweep that turns the phase less than this over the window is a steady tone.
constexpr double kLeastSweepTurn = 0.5;
// How fast the spread of the blocks is followed, against the amplitude.
constexpr double kSpreadGain = 1.0;
// Once the grid's spacing is known, the blocks last this many periods of it,
// so that strokes on the rows beside the carrier (and half-way between)
// sum to nothing in them.
constexpr double kBlockSpacings = 2.0;
// At most this many at once.
constexpr size_t kMostCarriers = 4;

}  // namespace

CarrierCanceller::CarrierCanceller(double rate_hz, int frame, double detect_s)
    : rate_hz_(rate_hz),
      frame_(frame),
      block_(kCarrierBlock),
      track_(static_cast<size_t>(frame), 0),
      level_(static_cast<size_t>(frame), 0.0f),
      misses_(static_cast<size_t>(frame), 0) {
  set_detect_s(detect_s);
}

void CarrierCanceller::set_spacing_hz(double spacing_hz) {
  const int block = spacing_hz > 0.0 ? std::max(kCarrierBlock, static_cast<int>(std::lround(kBlockSpacings * rate_hz_ / spacing_hz)))
                                     : kCarrierBlock;
  // Noise in a block falls as the root of its length.
  for (Carrier& c : carriers_) c.spread *= std::sqrt(static_cast<double>(block_) / block);
  block_ = block;
}

void CarrierCanceller::set_detect_s(double detect_s) {
  detect_s_ = detect_s;
  detect_frames_ = std::max(2, static_cast<int>(std::ceil(detect_s * rate_hz_ / (frame_ / 2.0))));
  let_go_samples_ = static_cast<int64_t>(detect_s * rate_hz_);
}

std::vector<double> CarrierCanceller::steady_hz(double least_s) const {
  const int frames = static_cast<int>(std::ceil(least_s * rate_hz_ / (frame_ / 2.0)));
  std::vector<double> out;
  for (size_t i = 0; i < track_.size(); ++i) {
    if (track_[i] < frames) continue;
    const int k = static_cast<int>(i);
    out.push_back((k < frame_ / 2 ? k : k - frame_) * rate_hz_ / frame_);
  }
  return out;
}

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
  std::vector<bool> taken(track_.size(), false);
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
    taken[from] = true;
    const float level = level_[from];
    const bool steady = power[i] < kSteady * level && power[i] * kSteady > level;
    const bool covered = power[i] >= kSteady * level;
    next_misses[i] = steady || covered ? 0 : misses_[from] + 1;
    if (next_misses[i] > kMostMisses) {
      next[i] = 1;
      next_level[i] = power[i];
      next_misses[i] = 0;
      continue;
    }
    next[i] = track_[from] + (steady ? 1 : 0);
    next_level[i] = steady ? 0.7f * level + 0.3f * power[i] : level;
  }
  // A track whose bin is no peak this frame, but still strong: a stroke
  // beside the carrier's pitch has moved the peak (or beats with it); the
  // track waits there, a miss if it fell.
  for (int k : bins) {
    const size_t i = static_cast<size_t>(k);
    if (track_[i] == 0 || taken[i] || next[i] != 0 || !(power[i] > strong)) continue;
    const int misses = misses_[i] + (power[i] * kSteady <= level_[i] ? 1 : 0);
    if (misses > kMostMisses) continue;
    next[i] = track_[i];
    next_level[i] = level_[i];
    next_misses[i] = misses;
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
    // Its frequency, sweep and amplitude from the last seconds.
    const int64_t end = std::min(frame_start + frame_, z_first + static_cast<int64_t>(n));
    const int64_t len = std::min<int64_t>(static_cast<int64_t>(kFindS * rate_hz_), end - z_first);
    if (len < frame_) continue;
    const int64_t from = end - len;
    const CarrierFit fit = fit_carrier(z, z_first, from, end, omega, kLeastSweepTurn);
    if (!fit.ok) {
      // Looked at again only once it has lasted as long once more.
      track_[i] = 0;
      continue;
    }
    const int64_t fit_end = from + (len / kCarrierBlock) * kCarrierBlock;  // the fit's own blocks
    // Out of everything kept: the stretch it was measured on as measured,
    // what came before it followed back from there, and what came after
    // followed on.
    for (int64_t m = from; m < fit_end; ++m)
      z[m - z_first] -= std::complex<float>(fit.amplitude * std::polar(1.0, std::fmod(fit.phase_at(static_cast<double>(m)), 2.0 * std::numbers::pi)));
    Carrier c;
    c.amplitude = fit.amplitude;
    c.last_amplitude = c.amplitude;
    c.found_level = std::abs(c.amplitude);
    c.spread = fit.spread;
    c.rate = fit.rate;
    auto start_at = [&](Carrier& t, int64_t m, int64_t after) {
      t.phasor = std::polar(1.0, std::fmod(fit.phase_at(static_cast<double>(m)), 2.0 * std::numbers::pi));
      t.omega = fit.phase_at(static_cast<double>(after)) - fit.phase_at(static_cast<double>(m));
    };
    if (from > z_first) {
      Carrier back = c;
      start_at(back, from - 1, from - 2);
      back.run(z + (from - 1 - z_first), static_cast<size_t>(from - z_first), -1, rate_hz_, block_);
    }
    start_at(c, fit_end, fit_end + 1);
    c.next_sample = fit_end;
    c.run(z + (fit_end - z_first), static_cast<size_t>(z_first + static_cast<int64_t>(n) - fit_end), 1, rate_hz_, block_);
    c.next_sample = z_first + static_cast<int64_t>(n);
    carriers_.push_back(c);
    track_[i] = 0;
  }
}

void CarrierCanceller::Carrier::run(std::complex<float>* z, size_t n, long stride, double rate_hz, int block_len) {
  const double gain = block_len / (kFollowS * rate_hz);
  std::complex<double> step = std::polar(1.0, omega);
  const std::complex<double> sweep = std::polar(1.0, rate);
  std::complex<float>* p = z;
  for (size_t m = 0; m < n; ++m, p += stride) {
    const std::complex<double> v(*p);
    *p = std::complex<float>(v - amplitude * phasor);
    block += v * std::conj(phasor);
    phasor *= step;
    if (rate != 0.0) {
      step *= sweep;
      omega += rate;
    }
    if (++in_block >= block_len) {
      // A block far from the carrier holds a stroke besides (or the carrier
      // has gone): it moves nothing.
      const std::complex<double> b = block / static_cast<double>(in_block);
      const double off = std::abs(b - amplitude);
      if (off <= carrier_gate(spread, std::abs(amplitude))) {
        amplitude += gain * (b - amplitude);
        rejected = 0;
        // The spread follows the lower quartile of these blocks (the
        // carrier's own, which noise that grows widens slowly).
        spread *= off < spread ? 1.0 - 0.75 * kSpreadGain * gain : 1.0 + 0.25 * kSpreadGain * gain;
      } else if (std::abs(std::abs(b) - std::abs(amplitude)) <= carrier_gate(spread, std::abs(amplitude))) {
        // As strong as the carrier but turned: the carrier itself, its
        // frequency a little off over a stretch of strokes that moved
        // nothing (a stroke changes the level): its phase is followed.
        amplitude *= std::polar(1.0, gain * std::arg(b * std::conj(amplitude)));
        rejected = 0;
      } else {
        rejected += in_block;
      }
      faint = std::abs(b) < kFaintShare * std::abs(amplitude) ? faint + in_block : 0;
      block = {};
      in_block = 0;
    }
    // The amplitude turning means the frequency is off: follow it, over
    // whole blocks (the amplitude moves at their ends).
    if (++since_turn >= kTurnEvery && in_block == 0) {
      const double turn = std::arg(amplitude * std::conj(last_amplitude));
      omega += kTurnGain * turn / since_turn;
      since_turn = 0;
      step = std::polar(1.0, omega);
      last_amplitude = amplitude;
      phasor /= std::abs(phasor);
    }
  }
}

void CarrierCanceller::cancel(std::complex<float>* z, size_t n, int64_t first) {
  for (Carrier& c : carriers_) {
    if (c.next_sample != first) {
      // A gap (none is expected): pick the phase up where it now is.
      c.phasor = std::polar(1.0, std::fmod(c.omega * static_cast<double>(first), 2.0 * std::numbers::pi));
      c.next_sample = first;
    }
    c.run(z, n, 1, rate_hz_, block_);
    c.next_sample = first + static_cast<int64_t>(n);
  }
  std::erase_if(carriers_, [this](const Carrier& c) {
    return std::abs(c.amplitude) < kLetGoShare * c.found_level || c.rejected > kLetGoDetects * let_go_samples_ ||
           c.faint > let_go_samples_;
  });
}

}  // namespace receive
