#pragma once
// Streaming sample-rate conversion of mono 16-bit audio (libsoxr, high quality,
// linear phase, no dither so a render gives the same bytes every run).
// Feed blocks with process(), then drain the filter's tail with flush(); over
// a whole stream n input samples give round(n * out_rate / in_rate) outputs.
#include <cstddef>
#include <cstdint>
#include <span>

struct soxr;

namespace audio {

class Resampler {
 public:
  Resampler(uint32_t in_rate_hz, uint32_t out_rate_hz);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // False when the converter could not be set up; error() tells why.
  bool ok() const { return soxr_ != nullptr; }
  const char* error() const { return error_; }

  // Resamples as much of `in` as `out` has room for and returns the number of
  // samples written to `out`; `consumed` tells how much of `in` was taken.
  // With out.size() >= max_output(in.size()) all of `in` is taken.
  size_t process(std::span<const int16_t> in, std::span<int16_t> out, size_t& consumed);
  // After the last input: writes the rest of the stream into `out`. Call until
  // it returns 0; then the converter is ready for a new stream.
  size_t flush(std::span<int16_t> out);
  // Room that always takes n input samples in one call.
  size_t max_output(size_t n) const;

  uint32_t in_rate_hz() const { return in_rate_hz_; }
  uint32_t out_rate_hz() const { return out_rate_hz_; }

 private:
  soxr* soxr_ = nullptr;
  const char* error_ = nullptr;
  uint32_t in_rate_hz_;
  uint32_t out_rate_hz_;
};

}  // namespace audio
