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

#include "receive/decoder_model.h"

namespace receive {

class RowBank {
 public:
  // Rows at row_hz (audio pitches), bins of bin_samples baseband samples, the
  // first bin starting at baseband sample first_sample.
  RowBank(const std::array<double, kRows>& row_hz, double offset_hz, int bin_samples, int box_bins,
          int64_t first_sample);
  void set_offset(double offset_hz);
  double offset_hz() const { return offset_hz_; }
  // Feeds baseband samples that follow the ones already fed; completed bins
  // go to out.
  void feed(const std::complex<float>* z, size_t n, RowBins& out);
  int64_t next_sample() const { return next_sample_; }

 private:
  std::array<double, kRows> row_hz_;
  double offset_hz_;
  int bin_samples_;
  int box_bins_;
  int64_t next_sample_;
  std::vector<std::array<Complex, kRows>> recent_;  // the last box_bins raw bins
  size_t recent_at_ = 0;
  std::array<std::complex<double>, kRows> box_sum_{};
  int filled_ = 0;
  std::array<std::complex<double>, kRows> phasor_{};
  std::array<std::complex<double>, kRows> step_{};
  std::array<Complex, kRows> acc_{};
};

}  // namespace receive
