#pragma once
// The factors behind the column time and the tone grid, indexed by the speed
// setting (1 to 4; index 0 is never selected) and by a tone row plus 1.
#include <cstdint>

// The speed settings run from 1 to this.
inline constexpr int kMaxSpeed = 4;

// Column time factor: a column lasts speedcor[speed] x 25 ms.
inline constexpr int16_t speedcor[5] = {0, 1, 2, 6, 12};
// Spacing in Hz between adjacent tone rows.
inline constexpr int16_t freqstep[5] = {0, 40, 20, 10, 5};
// mask[r + 1] is the bit of tone row r in a column bitmap; mask[0] is never read.
inline constexpr int16_t mask[10] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};

inline constexpr int16_t kColumnUnitMs = 25;

// The tone grid: nine rows freqstep[speed] apart. In USB Mode row 0 sits at
// the tone base (kGridBaseHz unless the operator moves it) and the rows climb;
// LSB Mode turns the grid over from nine steps above, so its row 0 sits one
// step above USB Mode's row 8 and the rows fall.
inline constexpr int kGridBaseHz = 900;
inline constexpr int kToneRows = 9;

// How far the grid reaches above its base at the most: LSB Mode's row 0 at
// speed setting 1.
inline constexpr int kGridSpanHz = kToneRows * freqstep[1];
// Where the tone base may be moved: every tone of every grid stays between
// 300 and 2400 Hz, inside a voice transmitter's passband.
inline constexpr int kMinToneBaseHz = 300;
inline constexpr int kMaxToneBaseHz = 2400 - kGridSpanHz;

// The frequency of tone row 0.
constexpr int grid_row0_hz(int speed, bool lsb, int base_hz = kGridBaseHz) {
  return lsb ? base_hz + kToneRows * freqstep[speed] : base_hz;
}
// The lowest and the highest frequency the grid sounds.
constexpr int grid_lowest_hz(int speed, bool lsb, int base_hz = kGridBaseHz) {
  return lsb ? base_hz + freqstep[speed] : base_hz;
}
constexpr int grid_highest_hz(int speed, bool lsb, int base_hz = kGridBaseHz) {
  return grid_lowest_hz(speed, lsb, base_hz) + (kToneRows - 1) * freqstep[speed];
}
static_assert(grid_row0_hz(1, true, kMaxToneBaseHz) == 2400);

static_assert([] {
  for (int r = 0; r < 9; ++r)
    if (mask[r + 1] != (1 << r)) return false;
  return true;
}(), "mask[r + 1] is bit r");
