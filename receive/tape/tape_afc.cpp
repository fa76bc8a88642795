#include "receive/tape/tape_afc.h"

#include <algorithm>
#include <cmath>

namespace receive {

double TapeAfc::take(const TapeColumn& column, float floor_db, const RxSetting& setting) {
  const float lit = std::max(floor_db + kLitDb, *std::max_element(column.begin(), column.end()) - kSideLobeDb);
  std::array<bool, kStripCells> peak_on_row{};
  std::array<double, kStripCells> error_hz{}, weight{};
  for (int p = 1; p + 1 < kColumnPixels; ++p) {
    const float a = column[static_cast<size_t>(p - 1)], b = column[static_cast<size_t>(p)],
                c = column[static_cast<size_t>(p + 1)];
    if (b <= lit || b < a || b <= c) continue;
    // The peak between its pixels (half a row apart), from the parabola
    // through the three levels in dB.
    const float curve = a - 2 * b + c;
    const double shift = curve < 0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    const double position = pixel_row_position(p) + 0.5 * shift;
    const double row = std::round(position);
    const auto cell = static_cast<size_t>(row + 1);
    if (row < -1 || cell >= kStripCells || std::abs(position - row) > kCaptureRows) continue;
    peak_on_row[cell] = true;
    // The nearer its row, the more a peak counts; and a weak one less (the
    // pitch of a fading path wanders most as it fades out).
    weight[cell] = (1 - std::abs(position - row) / kCaptureRows) * std::min(1.0f, (b - lit) / kFullWeightDb);
    error_hz[cell] = weight[cell] * (setting.position_hz(position) - setting.position_hz(row));
  }
  // The strokes that ended with this column: their rows' errors, and the
  // longest of them in columns.
  const int longest = kGlyphColumns * (setting.big ? 2 : 1) + static_cast<int>(std::ceil(kTailSeconds * 1000 / setting.column_ms()));
  double ended_error_hz = 0, ended_weight = 0;
  int ended_columns = 0;
  for (size_t r = 0; r < run_.size(); ++r) {
    if (peak_on_row[r]) {
      // Once steady, a row stops counting until it goes dark.
      if (run_[r] > longest) continue;
      ++run_[r];
      run_error_hz_[r] += error_hz[r];
      run_weight_[r] += weight[r];
      continue;
    }
    if (run_[r] > 0 && run_[r] <= longest) {
      ended_error_hz += run_error_hz_[r];
      ended_weight += run_weight_[r];
      ended_columns = std::max(ended_columns, run_[r]);
    }
    run_[r] = 0;
    run_error_hz_[r] = 0;
    run_weight_[r] = 0;
  }
  if (!(ended_weight > 0)) return 0;
  // As much as each column of the strokes would have moved the band.
  const double seconds = ended_columns * setting.column_ms() / 1000.0;
  const double most = kMostRowsPerSecond * setting.spacing_hz() * seconds;
  return std::clamp(ended_error_hz / ended_weight * seconds / kTimeConstantSeconds, -most, most);
}

void TapeAfc::reset() {
  run_.fill(0);
  run_error_hz_.fill(0);
  run_weight_.fill(0);
}

}  // namespace receive
