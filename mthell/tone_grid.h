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

static_assert([] {
  for (int r = 0; r < 9; ++r)
    if (mask[r + 1] != (1 << r)) return false;
  return true;
}(), "mask[r + 1] is bit r");
