#pragma once
// The tape's signal analysis: the audio's level at each pixel row of the band,
// one tape column per column time of the receive setting.
//
// Each cell of a strip is one tone row (rows -1 to 9: the grid and a row of
// margin either side), its two pixel rows a quarter of a spacing below and
// above the row's frequency. Each column is a Hann-windowed DFT at those 22
// frequencies, over a window matched to the column time as the waterfall
// picture does it: clamp(column time, 1.75 / spacing, 2 / spacing), centred
// on the middle of the column. So a tone on the grid lights its cell whole,
// one a quarter row off lights one half brighter than the other, and the
// rows and columns of a glyph stay apart at every speed setting.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "receive/rx_setting.h"

namespace receive {

inline constexpr int kStripCells = kToneRows + 2;   // rows -1 to 9
inline constexpr int kColumnPixels = 2 * kStripCells;
// Levels in dB against a full-scale sine, pixel 0 (the lowest row's lower half) first.
using TapeColumn = std::array<float, kColumnPixels>;
inline constexpr float kSilenceDb = -150.0f;

// The row position (in tone rows, row 0 = 0) of pixel p.
constexpr double pixel_row_position(int p) { return -1.25 + 0.5 * p; }

class TapeAnalyser {
 public:
  explicit TapeAnalyser(const RxSetting& setting);

  // A new setting: a new column time starts a new column lattice from here
  // on; a new band or sideband takes effect from the next column.
  void set_setting(const RxSetting& setting);
  const RxSetting& setting() const { return setting_; }

  // Takes audio at kTapeRateHz; appends each column it completes to out.
  void write(std::span<const int16_t> samples, std::vector<TapeColumn>& out);

  size_t window_samples() const { return window_len_; }
  double pixel_hz(int p) const { return pixel_hz_[static_cast<size_t>(p)]; }

 private:
  void build_tables();
  void take_column(TapeColumn& out);

  RxSetting setting_;
  size_t window_len_ = 0;
  uint32_t hop_samples_ = 0;
  std::array<double, kColumnPixels> pixel_hz_{};
  // Per pixel: the window times cos and sin of its frequency, oldest sample first.
  std::vector<float> cos_table_, sin_table_;
  float power_ref_ = 1.0f;

  std::vector<float> ring_;  // the last samples, enough for the longest window
  size_t ring_pos_ = 0;      // next to be written
  uint64_t pushed_ = 0;      // samples taken since the lattice started
  uint64_t next_due_ = 0;    // pushed_ count at which the next column is taken
  uint64_t column_ = 0;      // columns taken since the lattice started
  std::vector<float> linear_;  // the window's samples in order
};

}  // namespace receive
