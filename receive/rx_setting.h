#pragma once
// What the receiver listens for: a speed setting, a sideband and a text mode
// of its own (independent of what we send), and where the band sits. The
// tone grid is the one our chip sounds (every row's F-number run at the
// chip's rate, a little below the requested frequency), moved by the tuning
// offset, so a reply from a station like ours lands on the grid untuned.
#include <cstdint>
#include <string>

namespace receive {

inline constexpr int kGridRows = 9;
// The tape analyses its audio at this rate: the grids lie near 1 kHz, and
// the search for a signal reaches 3 kHz.
inline constexpr uint32_t kTapeRateHz = 8000;

struct RxSetting {
  int speed = 1;         // 1 to 4
  bool lsb = false;      // LSB Mode: the grid turned over
  bool big = false;      // Big Text Mode: doubled column time
  double offset_hz = 0;  // the whole band moved up (positive) or down in audio

  double column_ms() const;
  double spacing_hz() const;
  // The audio frequency of tone row r (0 bottom to 8 top of a glyph).
  double row_hz(int r) const;
  // Between and beyond the rows: x is a row position (-1.25, 4.5, ...);
  // linear between two rows, one spacing per row beyond the outer ones.
  double position_hz(double x) const;
  // The grid's lowest and highest audio frequency (rows 0 and 8).
  double lowest_hz() const;
  double highest_hz() const;
  // "Speed 2 LSB Big", "Speed 1 USB Normal".
  std::string name() const;
};

}  // namespace receive
