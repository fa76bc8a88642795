/*
 * Wraps FFTW plans with their buffers and computes Hann windows. A transform plans once in its
 * constructor; its owner then fills the buffer, calls run() and reads the bins as often as needed.
 * Results are not scaled: eight samples of 1.0 give 8 in bin 0.
 */
#include "platform/audio/fft.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace audio {

namespace {

// FFTW's planner, its plans' destruction and its allocator share state
// across the process.
std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}

// Five points with first 0 and divisor 4 give 0, 0.5, 1, 0.5, 0; four points with first 0.5 and
// divisor 4 give about 0.15, 0.85, 0.85, 0.15.
std::vector<double> hann(size_t n, double first, double divisor) {
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + first) / divisor);
  return w;
}

}  // namespace

ComplexFft::ComplexFft(size_t n) : n_(n) {
  const std::lock_guard<std::mutex> lock(planner_lock());
  auto* buf = fftwf_alloc_complex(n);
  data_ = reinterpret_cast<std::complex<float>*>(buf);
  // One buffer serves as input and output, so the n values have to be written afresh before each
  // run().
  plan_ = fftwf_plan_dft_1d(static_cast<int>(n), buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
}

ComplexFft::~ComplexFft() {
  const std::lock_guard<std::mutex> lock(planner_lock());
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(data_);
}

void ComplexFft::run() {
  if (plan_) fftwf_execute(static_cast<fftwf_plan>(plan_));
}

RealFft::RealFft(size_t n) : n_(n) {
  const std::lock_guard<std::mutex> lock(planner_lock());
  in_ = fftwf_alloc_real(n);
  auto* out = fftwf_alloc_complex(n / 2 + 1);
  out_ = reinterpret_cast<std::complex<float>*>(out);
  for (size_t i = 0; i < n; ++i) in_[i] = 0.0f;
  plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in_, out, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
}

RealFft::~RealFft() {
  const std::lock_guard<std::mutex> lock(planner_lock());
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}

void RealFft::run() {
  if (plan_) fftwf_execute(static_cast<fftwf_plan>(plan_));
}

std::vector<double> hann_symmetric(size_t n) { return hann(n, 0.0, static_cast<double>(n) - 1.0); }
std::vector<double> hann_centred(size_t n) { return hann(n, 0.5, static_cast<double>(n)); }

}  // namespace audio
