#include "receive/decode/unread_signal.h"

#include <algorithm>
#include <cmath>

namespace receive {

namespace {

// The baseband's flat part: 500 Hz either side of its middle.
constexpr double kFlatHz = 500.0;
// As the listening does: a frame holds a signal when a bin stands this far
// above the median bin.
constexpr float kActiveOverMedian = 20.0f;
// A stretch ends after this much without a signal.
constexpr double kStretchGapS = 5.0;
// Of a stretch's summed spectrum, the bins within this of its strongest are
// the signal.
constexpr float kSignalUnderPeak = 0.1f;
// Text read this long before a stretch's first frame still counts for it.
constexpr double kReadSlackS = 1.0;
constexpr size_t kMostStretches = 256;
constexpr double kBeyondWeight = 3.0;

}  // namespace

UnreadSignals::UnreadSignals(int frame_size, double baseband_hz, double centre_hz)
    : frame_size_(frame_size), baseband_hz_(baseband_hz), centre_hz_(centre_hz) {
  for (int k = 0; k < frame_size; ++k) {
    const int signed_k = k < frame_size / 2 ? k : k - frame_size;
    if (std::abs(signed_k * baseband_hz / frame_size) <= kFlatHz) flat_.push_back(k);
  }
}

void UnreadSignals::frame(int64_t start, std::span<const float> power, float median) {
  float peak = 0.0f;
  for (int k : flat_) peak = std::max(peak, power[static_cast<size_t>(k)]);
  if (!(peak > kActiveOverMedian * median && peak > 0.0f)) return;
  const auto gap = static_cast<int64_t>(kStretchGapS * baseband_hz_);
  if (stretches_.empty() || start - stretches_.back().end > gap) {
    if (stretches_.size() == kMostStretches) stretches_.erase(stretches_.begin());
    stretches_.push_back({start, start, std::vector<float>(flat_.size(), 0.0f), false});
  }
  Stretch& s = stretches_.back();
  s.end = start + frame_size_;
  for (size_t i = 0; i < flat_.size(); ++i) s.power[i] += power[static_cast<size_t>(flat_[i])] / peak;
}

void UnreadSignals::read_at(int64_t at) {
  const auto slack = static_cast<int64_t>(kReadSlackS * baseband_hz_);
  for (Stretch& s : stretches_)
    if (at >= s.start - slack && at <= s.end) s.read = true;
}

std::optional<UnreadSignal> UnreadSignals::unread(std::span<const std::array<double, 9>> grids) const {
  std::vector<float> sum(flat_.size(), 0.0f);
  bool any = false;
  for (const Stretch& s : stretches_) {
    if (s.read) continue;
    any = true;
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += s.power[i];
  }
  if (!any) return std::nullopt;
  const float top = *std::max_element(sum.begin(), sum.end());
  if (!(top > 0.0f)) return std::nullopt;
  UnreadSignal u;
  bool found = false;
  for (size_t i = 0; i < sum.size(); ++i) {
    if (sum[i] < kSignalUnderPeak * top) continue;
    const int signed_k = flat_[i] < frame_size_ / 2 ? flat_[i] : flat_[i] - frame_size_;
    const double hz = centre_hz_ + signed_k * baseband_hz_ / frame_size_;
    if (!found || hz < u.lowest_hz) u.lowest_hz = hz;
    if (!found || hz > u.highest_hz) u.highest_hz = hz;
    found = true;
  }
  if (!found) return std::nullopt;
  // The summed spectrum between its bins (flat_ runs upward from the
  // middle, then from the lowest bin up to the middle).
  std::vector<std::pair<double, float>> by_hz;
  for (size_t i = 0; i < sum.size(); ++i) {
    const int signed_k = flat_[i] < frame_size_ / 2 ? flat_[i] : flat_[i] - frame_size_;
    by_hz.emplace_back(centre_hz_ + signed_k * baseband_hz_ / frame_size_, sum[i]);
  }
  std::sort(by_hz.begin(), by_hz.end());
  const auto power_at = [&](double hz) {
    auto it = std::lower_bound(by_hz.begin(), by_hz.end(), std::make_pair(hz, 0.0f));
    if (it == by_hz.begin() || it == by_hz.end()) return 0.0;
    const auto& [h1, p1] = *it;
    const auto& [h0, p0] = *(it - 1);
    return p0 + (p1 - p0) * (hz - h0) / (h1 - h0);
  };
  // A grid laid a row off still finds all but one row lit: what it would
  // find a row beyond either edge counts against it.
  double best = -1e30;
  for (size_t g = 0; g < grids.size(); ++g)
    for (double off = -kFlatHz; off <= kFlatHz; off += 1.0) {
      const auto [lo, hi] = std::minmax_element(grids[g].begin(), grids[g].end());
      const double spacing = (*hi - *lo) / 8.0;
      double score = -kBeyondWeight * (power_at(*lo - spacing + off) + power_at(*hi + spacing + off));
      for (double row : grids[g]) score += power_at(row + off);
      if (score > best) {
        best = score;
        u.offset_hz = off;
        u.grid = static_cast<int>(g);
      }
    }
  return u;
}

}  // namespace receive
