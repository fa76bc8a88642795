#include "receive/tape/tape_gain.h"

#include <algorithm>

namespace receive {

namespace {

size_t rank(const std::vector<float>& v, double q) {
  return std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
}

float percentile(std::vector<float>& v, double q) {
  const size_t k = rank(v, q);
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.end());
  return v[k];
}

// A higher percentile of v once percentile(v, below) has ordered it: only the
// part above that rank is looked at.
float percentile_above(std::vector<float>& v, double below, double q) {
  const size_t from = rank(v, below) + 1, k = rank(v, q);
  if (k < from) return percentile(v, q);
  std::nth_element(v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(k), v.end());
  return v[k];
}

// A lower percentile of v once percentile(v, above) has ordered it.
float percentile_below(std::vector<float>& v, double above, double q) {
  const size_t to = rank(v, above), k = rank(v, q);
  if (k >= to) return percentile(v, q);
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.begin() + static_cast<ptrdiff_t>(to));
  return v[k];
}

}  // namespace

std::array<float, kColumnPixels> TapeGain::take(const TapeColumn& column) {
  constexpr size_t kPixels = kColumnPixels;
  if (history_.empty()) history_.assign(kHistoryColumns * kPixels, kSilenceDb);
  std::copy(column.begin(), column.end(), history_.begin() + static_cast<ptrdiff_t>(next_ * kPixels));
  next_ = (next_ + 1) % kHistoryColumns;
  filled_ = std::min<size_t>(filled_ + 1, kHistoryColumns);

  scratch_.assign(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(filled_ * kPixels));
  floor_db_ = percentile(scratch_, kFloorPercentile);
  const float long_top = percentile_above(scratch_, kFloorPercentile, kTopPercentile);
  // The top from the latest columns alone (the history is a ring: they end
  // just before next_).
  scratch_.clear();
  const size_t recent = std::min<size_t>(filled_, kTopColumns);
  for (size_t i = 0; i < recent; ++i) {
    const size_t c = (next_ + kHistoryColumns - 1 - i) % kHistoryColumns;
    scratch_.insert(scratch_.end(), history_.begin() + static_cast<ptrdiff_t>(c * kPixels),
                    history_.begin() + static_cast<ptrdiff_t>((c + 1) * kPixels));
  }
  top_db_ = percentile(scratch_, kTopPercentile);
  // A fade dims what the strokes leak into the ground between them as much
  // as the strokes: the floor falls with the top, down to the ground of the
  // latest columns (never below: that is the noise).
  if (top_db_ < long_top)
    floor_db_ = std::min(floor_db_, std::max(percentile_below(scratch_, kTopPercentile, kFloorPercentile),
                                          floor_db_ - (long_top - top_db_)));
  if (floor_db_ < kNoiselessBelowDb && top_db_ > kNoiselessBelowDb) floor_db_ = top_db_ - kNoiselessFloorDb;
  float black = std::max(floor_db_ + kFloorMarginDb, top_db_ - kMaxSpanDb);
  const float white = std::max(top_db_, black + kMinSpanDb);
  black = std::min(black, white - kMinSpanDb);

  std::array<float, kColumnPixels> out{};
  for (size_t p = 0; p < kPixels; ++p) out[p] = std::clamp((column[p] - black) / (white - black), 0.0f, 1.0f);
  return out;
}

void TapeGain::reset() {
  history_.clear();
  next_ = 0;
  filled_ = 0;
}

}  // namespace receive
