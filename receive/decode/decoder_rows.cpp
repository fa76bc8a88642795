#include "receive/decode/decoder_rows.h"

#include <cmath>
#include <numbers>

#include "receive/decode/decoder_baseband.h"

namespace receive {

RowBank::RowBank(const std::array<double, kToneRows>& row_hz, double offset_hz, int bin_samples, int box_bins,
                 int64_t first_sample, double centre_hz)
    : row_hz_(row_hz),
      centre_hz_(centre_hz),
      next_bin_(first_sample / bin_samples),
      bin_samples_(bin_samples),
      box_bins_(box_bins),
      next_sample_(first_sample),
      recent_(static_cast<size_t>(box_bins)) {
  phasor_.fill({1.0, 0.0});
  set_offset(offset_hz);
}

void RowBank::set_offset(double offset_hz, double drift_hz_per_s) {
  if (!changes_.empty() && changes_.back().bin == next_bin_) changes_.pop_back();
  changes_.push_back({next_bin_, offset_hz, drift_hz_per_s});
  set_steps(offset_hz);
}

double RowBank::offset_at_bin(int64_t m) const {
  const Change* c = &changes_.front();
  for (const Change& ch : changes_)
    if (ch.bin <= m) c = &ch;
  return c->offset_hz + c->drift_hz_per_s * static_cast<double>(m - c->bin) * bin_samples_ / kBasebandHz;
}

void RowBank::set_steps(double offset_hz) {
  // Built aside and then copied in: GCC 12 at -O1 and above turns the loop's
  // stores straight into step_ into stores it then proves dead, and drops
  // the call.
  std::array<std::complex<double>, kToneRows> steps{};
  for (size_t r = 0; r < steps.size(); ++r) {
    const double f = row_hz_[r] + offset_hz - centre_hz_;
    steps[r] = std::polar(1.0, -2.0 * std::numbers::pi * f / kBasebandHz);
  }
  step_ = steps;
}

namespace {

// a b, written out: std::complex's product also checks for infinities and
// NaNs on every call, which none of these ever are.
std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

void RowBank::feed(const std::complex<float>* z, size_t n, RowBins& out) {
  for (size_t i = 0; i < n; ++i) {
    const std::complex<double> v(z[i]);
    for (int r = 0; r < kToneRows; ++r) {
      acc_[static_cast<size_t>(r)] += Complex(times(v, phasor_[static_cast<size_t>(r)]));
      phasor_[static_cast<size_t>(r)] = times(phasor_[static_cast<size_t>(r)], step_[static_cast<size_t>(r)]);
    }
    ++next_sample_;
    if (++filled_ == bin_samples_) {
      std::array<Complex, kToneRows>& oldest = recent_[recent_at_];
      std::array<Complex, kToneRows> sum{};
      for (int r = 0; r < kToneRows; ++r) {
        const size_t ri = static_cast<size_t>(r);
        box_sum_[ri] += std::complex<double>(acc_[ri]) - std::complex<double>(oldest[ri]);
        sum[ri] = Complex(box_sum_[ri]);
      }
      oldest = acc_;
      recent_at_ = (recent_at_ + 1) % recent_.size();
      out.append(sum);
      acc_.fill({});
      filled_ = 0;
      for (auto& p : phasor_) p /= std::abs(p);
      ++next_bin_;
      if (changes_.back().drift_hz_per_s != 0.0) set_steps(offset_at_bin(next_bin_));
      // Only the latest few changes are ever asked about.
      if (changes_.size() > 64) changes_.erase(changes_.begin(), changes_.begin() + 32);
    }
  }
}

}  // namespace receive
