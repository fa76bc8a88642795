#pragma once
// Turns the complex baseband into row bins: each tone row's pitch (plus the
// tone offset of the received signal) turned down to 0 Hz, summed over the
// bin, and the last box_bins bins summed again (one period of the tone
// spacing, where the other rows cancel). The oscillators run on without a break when the offset is
// changed, so a pitch that is followed as it drifts leaves no phase jumps.
#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "receive/decode/decoder_model.h"

namespace receive {

class RowBank {
 public:
  // Rows at row_hz (audio pitches), bins of bin_samples baseband samples, the
  // first bin starting at baseband sample first_sample.
  // first_sample is a whole number of bins from sample 0; the baseband is
  // centred on centre_hz.
  RowBank(const std::array<double, kToneRows>& row_hz, double offset_hz, int bin_samples, int box_bins,
          int64_t first_sample, double centre_hz);
  void set_offset(double offset_hz) { set_offset(offset_hz, 0.0); }
  // From the next bin on, the offset is offset_hz there and drifts on by
  // drift_hz_per_s.
  void set_offset(double offset_hz, double drift_hz_per_s);
  // The offset the bins were turned down by at bin m (one that has been made).
  double offset_at_bin(int64_t m) const;
  // Feeds baseband samples that follow the ones already fed; completed bins
  // go to out.
  void feed(const std::complex<float>* z, size_t n, RowBins& out);
  int64_t next_sample() const { return next_sample_; }

 private:
  void set_steps(double offset_hz);
  struct Change {
    int64_t bin;  // bins from here on
    double offset_hz, drift_hz_per_s;
  };
  std::array<double, kToneRows> row_hz_;
  double centre_hz_;
  std::vector<Change> changes_;
  int64_t next_bin_;
  int bin_samples_;
  int box_bins_;
  int64_t next_sample_;
  std::vector<std::array<Complex, kToneRows>> recent_;  // the last box_bins raw bins
  size_t recent_at_ = 0;
  std::array<std::complex<double>, kToneRows> box_sum_{};
  int filled_ = 0;
  std::array<std::complex<double>, kToneRows> phasor_{};
  std::array<std::complex<double>, kToneRows> step_{};
  std::array<Complex, kToneRows> acc_{};
};

}  // namespace receive
