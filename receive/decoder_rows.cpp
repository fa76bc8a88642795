/*
 * Turns baseband into one complex sum per row and bin. Each row's pitch is mixed to zero frequency
 * by a running phasor, samples gather in acc_ until a bin is full, and box_sum_ then slides over
 * the last box_bins_ bins before the result is appended.
 */
#include "receive/decoder_rows.h"

#include <cmath>
#include <numbers>

#include "receive/decoder_baseband.h"

namespace receive {

RowBank::RowBank(const std::array<double, kRows>& row_hz, double offset_hz, int bin_samples, int box_bins,
                 int64_t first_sample)
    : row_hz_(row_hz),
      offset_hz_(offset_hz),
      bin_samples_(bin_samples),
      box_bins_(box_bins),
      next_sample_(first_sample),
      recent_(static_cast<size_t>(box_bins)) {
  phasor_.fill({1.0, 0.0});
  set_offset(offset_hz);
}

// Only the steps change; the phasors run on, so a new offset causes no jump in phase.
void RowBank::set_offset(double offset_hz) {
  offset_hz_ = offset_hz;
  for (int r = 0; r < kRows; ++r) {
    const double f = row_hz_[static_cast<size_t>(r)] + offset_hz - kBasebandCentreHz;
    step_[static_cast<size_t>(r)] = std::polar(1.0, -2.0 * std::numbers::pi * f / kBasebandHz);
  }
}

void RowBank::feed(const std::complex<float>* z, size_t n, RowBins& out) {
  for (size_t i = 0; i < n; ++i) {
    const std::complex<double> v(z[i]);
    for (int r = 0; r < kRows; ++r) {
      acc_[static_cast<size_t>(r)] += Complex(v * phasor_[static_cast<size_t>(r)]);
      phasor_[static_cast<size_t>(r)] *= step_[static_cast<size_t>(r)];
    }
    ++next_sample_;
    if (++filled_ == bin_samples_) {
      std::array<Complex, kRows>& oldest = recent_[recent_at_];
      std::array<Complex, kRows> sum{};
      for (int r = 0; r < kRows; ++r) {
        const size_t ri = static_cast<size_t>(r);
        // With a box of 4 bins, the fifth bin goes in as the first comes out; until the ring has
        // filled, the oldest entry is still zero.
        box_sum_[ri] += std::complex<double>(acc_[ri]) - std::complex<double>(oldest[ri]);
        sum[ri] = Complex(box_sum_[ri]);
      }
      oldest = acc_;
      recent_at_ = (recent_at_ + 1) % recent_.size();
      out.append(sum);
      acc_.fill({});
      filled_ = 0;
      for (auto& p : phasor_) p /= std::abs(p);
    }
  }
}

}  // namespace receive
