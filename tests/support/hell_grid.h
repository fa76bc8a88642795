#pragma once
// The MT Hell column times and tone grids per speed setting written out as
// figures: tests check the sender against these, not against its own tables.
#include <array>
#include <cstdint>

#include "support/tone_recorder.h"

namespace test_support {

struct HellSpeed {
  int speed;
  uint16_t column_ms;  // Normal Text Mode; Big Text Mode doubles it
  ToneGrid usb;        // row 0 first
  ToneGrid lsb;
  uint16_t column_ms_in(int big) const { return static_cast<uint16_t>(column_ms * (big ? 2 : 1)); }
  const ToneGrid& grid(int sideband) const { return sideband == 1 ? usb : lsb; }
};

inline const std::array<HellSpeed, 4> kHellSpeeds = {{
    {1, 25, {{900, 940, 980, 1020, 1060, 1100, 1140, 1180, 1220}},
     {{1260, 1220, 1180, 1140, 1100, 1060, 1020, 980, 940}}},
    {2, 50, {{900, 920, 940, 960, 980, 1000, 1020, 1040, 1060}},
     {{1080, 1060, 1040, 1020, 1000, 980, 960, 940, 920}}},
    {3, 150, {{900, 910, 920, 930, 940, 950, 960, 970, 980}},
     {{990, 980, 970, 960, 950, 940, 930, 920, 910}}},
    {4, 300, {{900, 905, 910, 915, 920, 925, 930, 935, 940}},
     {{945, 940, 935, 930, 925, 920, 915, 910, 905}}},
}};

inline const HellSpeed& hell_speed(int speed) { return kHellSpeeds[static_cast<size_t>(speed - 1)]; }

}  // namespace test_support
