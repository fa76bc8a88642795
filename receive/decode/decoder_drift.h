#pragma once
// A transmission's drift, measured before its setting is looked for: over
// the half a minute a slow setting needs to be found from, 10 Hz a minute
// smears every row of a 5 Hz grid over the next. The power spectra of the
// buffer's two halves are laid on each other at every shift within reach:
// the best shift over the time between their middles is the drift. The
// buffer turned back by it (about its first sample) holds every row at one
// pitch again.
#include <complex>
#include <cstddef>
#include <vector>

namespace receive {

// Hz a second, from baseband samples z[0..n), over the band lo_hz to hi_hz
// from the baseband's centre; 0 when it is too short to tell or nothing in
// it moves clearly.
double measure_drift_hz_per_s(const std::complex<float>* z, size_t n, double lo_hz, double hi_hz);

// z[0..n) with a drift of drift_hz_per_s taken out, the frequency at its
// first sample kept.
std::vector<std::complex<float>> without_drift(const std::complex<float>* z, size_t n, double drift_hz_per_s);

}  // namespace receive
