#pragma once
// How loud a station sounds on its grid: the amplitude of its strongest tone
// held for one period of the tone spacing (where the other rows cancel), in
// a stretch of baseband. Two stretches of one station give the same level
// whatever glyphs they hold, since every glyph keys some row for a column or
// more at full level; another station heard after it shows its own.
//
// And how loud it sounds where the grid would go on past its outer rows:
// nothing of the station's own lies there, but a station on a grid moved by
// a tone spacing, in the other sideband or at a slower speed setting keys
// tones there at full level.
#include <complex>
#include <cstddef>
#include <vector>

#include "receive/rx_setting.h"

namespace receive {

// z[0..n) is baseband centred on centre_hz; the grid is s's, moved by offset_hz.
double station_level(const std::complex<float>* z, size_t n, const RxSetting& s, double offset_hz, double centre_hz);

// The level piece by piece, pieces of `piece` samples: the strongest piece,
// and of the pieces at least half as strong (the others fall in the gaps
// between glyphs) the median and the weakest. On a fading path they part.
struct PieceLevels {
  double strongest = 0.0, median = 0.0, weakest = 0.0;
};
PieceLevels station_levels(const std::complex<float>* z, size_t n, size_t piece, const RxSetting& s, double offset_hz,
                           double centre_hz);

// The same at the pitches one to kOutsideRows tone spacings past either
// outer row (those within the baseband's flat band).
inline constexpr int kOutsideRows = 8;
double outside_level(const std::complex<float>* z, size_t n, const RxSetting& s, double offset_hz, double centre_hz);

}  // namespace receive
