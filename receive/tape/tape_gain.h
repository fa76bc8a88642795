#pragma once
// Automatic gain for the tape: from the noise floor to the signal, so a weak
// reply and a strong one both read without touching anything.
//
// Over the last kHistoryColumns columns the floor is a low percentile of all
// pixel levels (most of a page is dark between the strokes); the top is a
// high one (the strokes) over the last kTopColumns only, a glyph or two, so
// that it follows the signal as an HF path fades it by 10 to 30 dB over
// seconds while the noise stays where it was: the dimmed strokes are drawn
// as bright as before. The tape shows floor + kFloorMarginDb as black and
// the top as full brightness; the span between them is kept between
// kMinSpanDb (noise alone stays dim instead of being stretched to white) and
// kMaxSpanDb (a clean signal shows its strokes, not the chip's long tails).
#include <array>
#include <cstdint>
#include <vector>

#include "receive/tape/tape_analyser.h"

namespace receive {

class TapeGain {
 public:
  static constexpr int kHistoryColumns = 64;
  static constexpr int kTopColumns = 12;
  static constexpr double kFloorPercentile = 0.30;
  static constexpr double kTopPercentile = 0.99;
  static constexpr float kFloorMarginDb = 3.0f;
  static constexpr float kMinSpanDb = 15.0f;
  static constexpr float kMaxSpanDb = 30.0f;
  // A floor below this is no noise at all (digital silence, a recording or
  // a loop-back without a receiver): the gain then takes a floor of its own,
  // this far below the top, so a transmission that starts after silence is
  // not drawn as a white block while the history holds only its first column.
  static constexpr float kNoiselessBelowDb = -110.0f;
  static constexpr float kNoiselessFloorDb = 24.0f;

  // Brightness 0 (black) to 1 of each pixel of a new column, after taking the
  // column into the history.
  std::array<float, kColumnPixels> take(const TapeColumn& column);
  // Starts again from no history (a new setting hears with another window).
  void reset();

  float floor_db() const { return floor_db_; }
  float top_db() const { return top_db_; }

 private:
  std::vector<float> history_;  // kHistoryColumns columns, oldest overwritten
  size_t next_ = 0;
  size_t filled_ = 0;
  std::vector<float> scratch_;
  float floor_db_ = kSilenceDb, top_db_ = kSilenceDb;
};

}  // namespace receive
