#pragma once
// A carrier's frequency, sweep and amplitude, measured from a stretch of
// baseband in which MT Hell strokes may lie on its very pitch.
//
// The stretch is cut into blocks of 20 ms, each turned down by the carrier's
// phase as the model has it and averaged to one phasor. The carrier alone
// leaves every block the same phasor; a stroke on its pitch moves the blocks
// it sounds in far off it. So the amplitude is the blocks' geometric median
// (which half of them may leave without moving it), the blocks far from it
// are left out, and the frequency and the sweep come from the line (or the
// parabola) through the phases of the blocks kept. That is done again a few
// times, each from the model before.
#include <complex>
#include <cstdint>

namespace receive {

// Blocks of this many baseband samples (20 ms at 1600 Hz).
inline constexpr int kCarrierBlock = 32;

struct CarrierFit {
  bool ok = false;
  double centre = 0.0;              // the baseband sample the model is centred on
  double omega = 0.0;               // radians a sample there
  double rate = 0.0;                // the sweep, radians a sample a sample
  std::complex<double> amplitude{}; // at the phase phase_at(m)
  double spread = 0.0;              // how far from it the nearest quarter of the blocks lie
  double phase_at(double m) const {
    const double d = m - centre;
    return omega * d + 0.5 * rate * d * d;
  }
};

// The carrier near omega0 (radians a sample) in baseband samples [from, end)
// of z (z[0] is sample z_first). A sweep that turns the phase less than
// least_sweep_turn over the stretch counts as none.
CarrierFit fit_carrier(const std::complex<float>* z, int64_t z_first, int64_t from, int64_t end, double omega0,
                       double least_sweep_turn);

// A block far from the carrier holds something else besides: this many
// spreads (in noise alone, 4.5 times its deviation, which one block in
// 25000 passes), and at least this share of the carrier's amplitude.
inline constexpr double kCarrierGate = 6.0;
inline constexpr double kCarrierGateShare = 0.05;
inline double carrier_gate(double spread, double amplitude) {
  return spread * kCarrierGate > amplitude * kCarrierGateShare ? spread * kCarrierGate : amplitude * kCarrierGateShare;
}

}  // namespace receive
