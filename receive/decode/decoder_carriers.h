#pragma once
// Steady carriers in the band (a tuning whistle, a birdie) taken out of the
// baseband before the rows are made: a tone that never stops is no stroke.
//
// A carrier is found in the listening spectra as a peak that stands far above
// the median in every frame for longer than any row of MT Hell stays lit
// (every glyph begins with four dark columns) and steady within 6 dB (a row
// of MT Hell rises and falls far more, even at speed setting 1 where its
// tones die slowly): the track may move one bin a frame, so a carrier that
// sweeps slowly is found too. Once found, its frequency and how fast it
// sweeps come from the turns of its phase over the last 4 s, and its
// amplitude from the mean there; it is then taken out of what the decoder
// keeps, and of every sample after, by a canceller that follows its
// amplitude and phase with a time constant of 2 s and turns its frequency
// as the phase turns. A row stroke that sits exactly on a carrier is partly
// taken with it. A carrier whose level falls away is let go.
#include <complex>
#include <cstdint>
#include <vector>

namespace receive {

class CarrierCanceller {
 public:
  // Baseband at rate_hz; spectra of `frame` samples; a track must last
  // detect_s to count as a carrier.
  CarrierCanceller(double rate_hz, int frame, double detect_s);

  // One listening spectrum (power per bin, FFT order, Hann window) of the
  // frame starting at baseband sample frame_start, the bins to watch and
  // the median power. When it finds a carrier, takes it out of the kept
  // samples z[0..n) (z[0] is sample z_first) and follows it from then on.
  void observe(const std::vector<float>& power, float median, const std::vector<int>& bins, int64_t frame_start,
               std::complex<float>* z, size_t n, int64_t z_first);
  // Takes the carriers followed out of new samples z[0..n), z[0] being sample `first`.
  void cancel(std::complex<float>* z, size_t n, int64_t first);
  size_t carriers() const { return carriers_.size(); }
  // How long a track must last from now on (the setting, or the slowest
  // one the signal may be in, has become known).
  void set_detect_s(double detect_s);
  double detect_s() const { return detect_s_; }
  // The grid's tone spacing once known (0: not known): how long the blocks
  // that follow a carrier are.
  void set_spacing_hz(double spacing_hz);
  // Where tones have stood steady for least_s so far without being taken
  // out yet (baseband Hz): carriers perhaps, not yet known for ones.
  std::vector<double> steady_hz(double least_s) const;

 private:
  struct Carrier {
    double omega = 0.0;                 // radians a sample
    double rate = 0.0;                  // and its sweep, radians a sample a sample
    std::complex<double> phasor{1.0, 0.0};  // e^(i phase) at next_sample
    std::complex<double> amplitude{};
    std::complex<double> last_amplitude{};
    double found_level = 0.0;           // |amplitude| when found
    double spread = 0.0;                // how far a block of it alone lies from the amplitude
    int64_t next_sample = 0;
    int since_turn = 0;
    std::complex<double> block{};       // the block being summed
    int in_block = 0;
    int64_t rejected = 0;               // samples in a row in blocks that moved nothing
    int64_t faint = 0;                  // and in blocks that held little of it
    // Takes it out of n samples from z on, stride apart (-1: back in time,
    // with omega turned over), following it as it goes.
    void run(std::complex<float>* z, size_t n, long stride, double rate_hz, int block_len);
  };
  double rate_hz_;
  int frame_;
  double detect_s_;
  int block_;
  int detect_frames_;
  std::vector<int> track_;  // frames in a row each bin (or its track) stood strong
  std::vector<float> level_;  // the track's power
  std::vector<int> misses_;   // frames in a row it was not steady
  std::vector<Carrier> carriers_;
  int64_t let_go_samples_;  // a carrier that moves no block for this long is gone
};

}  // namespace receive
