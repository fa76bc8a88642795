#pragma once
// Forward FFTs of one size with the buffers they run on, and the Hann windows
// the spectra are taken through. Every FFT of the program is made here.
//
// FFTW's planner keeps process-wide state and is not thread-safe: the
// decoder's thread plans when a transmission starts while the main thread
// may plan for the tape's band search. Making and destroying a plan (and its
// buffers) therefore happens under one process-wide lock; running a plan
// touches only its own buffers and takes no lock.
#include <complex>
#include <cstddef>
#include <vector>

namespace audio {

// A complex forward transform of n points, in place.
class ComplexFft {
 public:
  explicit ComplexFft(size_t n);
  ~ComplexFft();
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  size_t size() const { return n_; }
  // The n values run() transforms, replaced by their spectrum (bin k at k).
  std::complex<float>* data() { return data_; }
  void run();

 private:
  size_t n_;
  std::complex<float>* data_ = nullptr;
  void* plan_ = nullptr;  // fftwf_plan
};

// A real forward transform of n points: n samples in, n / 2 + 1 bins out;
// the input is kept as it was.
class RealFft {
 public:
  explicit RealFft(size_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t size() const { return n_; }
  // False when FFTW could make no plan of this size (then run() does nothing).
  bool ok() const { return plan_ != nullptr; }
  float* input() { return in_; }
  const std::complex<float>* output() const { return out_; }
  size_t bins() const { return n_ / 2 + 1; }
  void run();

 private:
  size_t n_;
  float* in_ = nullptr;
  std::complex<float>* out_ = nullptr;
  void* plan_ = nullptr;  // fftwf_plan
};

// Hann windows of n points. The symmetric one runs from 0 at the first point
// to 0 at the last (w[i] = 0.5 - 0.5 cos(2 pi i / (n - 1))); the centred one
// samples the window at the middle of each of n equal steps, so none of its
// points is 0 (w[i] = 0.5 - 0.5 cos(2 pi (i + 0.5) / n)).
std::vector<double> hann_symmetric(size_t n);
std::vector<double> hann_centred(size_t n);

}  // namespace audio
