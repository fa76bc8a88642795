#pragma once
// Finding a transmission's setting, tone offset and column lattice from the
// first seconds of it.
//
// The tone offset comes from the spectrum: every row sits one tone spacing
// from the next, so the power summed at the nine pitches of a grid peaks
// when the grid is laid on the signal, once per tone spacing of offset. The
// spacing that gathers the most power tells the speed setting when it is not
// given. Which of those peaks is the real one, the sideband, Big Text Mode
// and the phase of the column lattice are then tried against the glyphs
// themselves: each is read over the whole buffer as the best sequence of
// glyphs, and the one whose glyphs explain the signal best is taken.
#include <complex>
#include <cstdint>
#include <vector>

#include "receive/decode/decoder_model.h"
#include "receive/rx_setting.h"

namespace receive {

struct Acquired {
  bool found = false;
  RxSetting setting;
  double offset_hz = 0.0;   // from the grid as the chip sounds it
  double t0_ms = 0.0;       // a column boundary, on the baseband clock
  double column_ms = 0.0;
  Levels levels;
  double score = 0.0;       // of the best reading of the buffer
  int glyphs = 0;           // glyphs in that reading
};

struct AcquireRequest {
  std::vector<RxSetting> settings;  // one, or all sixteen for --auto; all on one tone base
  double offset_centre_hz = 0.0;  // offsets from centre - range to centre + range
  double offset_range_hz = 20.0;
  int64_t lead_samples = 0;  // how far the buffer begins before the signal
};

// From baseband samples z[0..n), the first of which is baseband sample
// first_sample.
Acquired acquire(const std::complex<float>* z, size_t n, int64_t first_sample, const AcquireRequest& req);

// The speed settings whose tone spacing gathers a good share of the signal's
// power on its rows and not between them (none when nothing stands above
// the noise): a grid of the signal's own spacing finds all of it there, one
// twice as coarse finds as much between its rows as on them, but an uneven
// text can still leave it some. The glyphs decide among them.
struct SpeedGuess {
  std::vector<int> plausible;  // lowest speed setting first
};
// Rows within reach of a frequency in `leave_out_hz` (audio Hz: steady
// tones that may be carriers) count for no grid.
SpeedGuess plausible_speeds(const std::complex<float>* z, size_t n, int tone_base_hz,
                            const std::vector<double>& leave_out_hz = {});

// Level of a full tone and the noise, estimated from row bins.
Levels estimate_levels(const RowBins& bins, const Geometry& geo);

}  // namespace receive
