#include "platform/audio/resampler.h"

#include <soxr.h>

namespace audio {

Resampler::Resampler(uint32_t in_rate_hz, uint32_t out_rate_hz)
    : in_rate_hz_(in_rate_hz), out_rate_hz_(out_rate_hz) {
  if (in_rate_hz == 0 || out_rate_hz == 0) {
    error_ = "sample rate must be above 0 Hz";
    return;
  }
  // Dither off: the chip's signal is already 16-bit, and TPDF noise would make
  // two renders of the same run differ.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_io_spec_t io_flags = io;
  io_flags.flags |= SOXR_NO_DITHER;
  // HQ is 20-bit precision: its noise and aliasing lie below the 16-bit floor.
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_ = soxr_create(in_rate_hz, out_rate_hz, 1, &err, &io_flags, &quality, &runtime);
  if (err) {
    error_ = err;
    if (soxr_) soxr_delete(soxr_);
    soxr_ = nullptr;
  }
}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(soxr_);
}

size_t Resampler::process(std::span<const int16_t> in, std::span<int16_t> out, size_t& consumed) {
  consumed = 0;
  if (!soxr_) return 0;
  size_t produced = 0;
  // soxr takes no more input than the output room can hold; loop until either
  // the input is used up or the room is full.
  while (consumed < in.size() && produced < out.size()) {
    size_t idone = 0, odone = 0;
    soxr_process(soxr_, in.data() + consumed, in.size() - consumed, &idone, out.data() + produced,
                 out.size() - produced, &odone);
    consumed += idone;
    produced += odone;
    if (idone == 0 && odone == 0) break;
  }
  return produced;
}

size_t Resampler::flush(std::span<int16_t> out) {
  if (!soxr_ || out.empty()) return 0;
  size_t odone = 0;
  soxr_process(soxr_, nullptr, 0, nullptr, out.data(), out.size(), &odone);
  // Drained: start the next stream from a clean filter.
  if (odone == 0) soxr_clear(soxr_);
  return odone;
}

size_t Resampler::max_output(size_t n) const {
  // The filter may release samples it held back from earlier calls too.
  return static_cast<size_t>(static_cast<double>(n) * out_rate_hz_ / in_rate_hz_) + 64 +
         static_cast<size_t>(2.0 * out_rate_hz_ / 1000.0);
}

}  // namespace audio
