#pragma once
// The tape's automatic frequency control: it keeps the band on a signal that
// drifts (two SSB dials creeping apart by up to 10 Hz a minute), so that the
// text stays on the strip's rows instead of climbing off it.
//
// It works on the tape's own columns. Each pixel row lies a quarter of a
// spacing below or above a tone row, so a tone on its row lights two pixels
// alike, and one off its row lights one more than the other. In every column
// each peak that stands kLitDb above the noise floor (and less than
// kSideLobeDb below the column's strongest) is placed between its pixels (a
// parabola through the log levels of the peak and its two neighbours). Its
// distance from the nearest tone row is its error, weighed the less the
// further from the row (nothing from kCaptureRows on) and the weaker the
// peak (a fading path's pitch wanders as it fades out). A row's errors are
// kept while it stays lit and count once it goes dark: a row lit longer than
// any glyph lights one (kGlyphColumns and the chip's release) is a steady
// tone (a carrier, the tune-up's seven tones) and never counts. The band
// moves by a small part of the mean error (the loop's time constant
// kTimeConstantSeconds of columns with strokes), at most kMostRowsPerSecond
// of a spacing a second. So:
// - noise alone moves nothing: it crosses the threshold too seldom to add up;
// - a second signal cannot take the band over: its tones that lie about
//   midway between our rows count for nothing, and one nearer a row pulls
//   the band only part of the way, against our own strokes;
// - a carrier does not move it at all.
#include <array>
#include <cstdint>

#include "receive/rx_setting.h"
#include "receive/tape/tape_analyser.h"

namespace receive {

class TapeAfc {
 public:
  static constexpr float kLitDb = 15.0f;
  // A peak counts in full from this far above kLitDb, less below.
  static constexpr float kFullWeightDb = 10.0f;
  // A peak this far below the column's strongest is a side lobe of it (a
  // Hann window's are 31 dB down), not a tone of its own.
  static constexpr float kSideLobeDb = 25.0f;
  static constexpr double kTimeConstantSeconds = 2.0;
  // A peak further than this from its nearest row (in spacings) counts for
  // nothing: midway between two rows it could belong to either, and it is
  // most often another station's.
  static constexpr double kCaptureRows = 0.35;
  static constexpr double kMostRowsPerSecond = 0.1;
  // A glyph lights a row for 12 columns at most (doubled in Big Text Mode),
  // and the chip's release draws a stroke out by kTailSeconds.
  static constexpr int kGlyphColumns = 12;
  static constexpr double kTailSeconds = 0.4;

  // The correction in Hz for one column of `setting` (heard where the band
  // is now), whose noise floor is floor_db: how far the band should move.
  double take(const TapeColumn& column, float floor_db, const RxSetting& setting);
  // Starts again: the steady tones forgotten (a manual tune, a new setting).
  void reset();

 private:
  // Per row: the columns it has held a peak in a row, their errors in Hz
  // (weighted) and their weights.
  std::array<int, kStripCells> run_{};
  std::array<double, kStripCells> run_error_hz_{}, run_weight_{};
};

}  // namespace receive
