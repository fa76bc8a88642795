#pragma once
// Records the rendered signal to a WAV file: 16-bit PCM mono, resampled from
// the chip's rate to 48 000 Hz unless another rate is asked for; at the chip's
// own rate the samples go to the file untouched.
//
// The file is a WAV (WAVE_FORMAT_EXTENSIBLE, with a JUNK chunk held in
// reserve) while it is under 4 GiB, and becomes RF64 when it grows past that,
// the JUNK chunk turning into the ds64 chunk with the 64-bit lengths: a plain
// WAV's 32-bit lengths would wrap, and 12 hours at 48 kHz reach them. The
// header is complete from the moment the file is opened and is rewritten with
// every block written, so a run that is killed at any time leaves a playable
// file that holds what was recorded.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/resampler.h"
#include "platform/audio_sink.h"

struct sf_private_tag;

namespace audio {

inline constexpr uint32_t kDefaultWavRateHz = 48000;
inline constexpr uint32_t kMinWavRateHz = 1000;
inline constexpr uint32_t kMaxWavRateHz = 384000;

class WavSink final : public platform::AudioSink {
 public:
  explicit WavSink(uint32_t rate_hz = kDefaultWavRateHz);
  ~WavSink() override;
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  // Creates (or empties) the file and writes the header of an empty
  // recording. On failure returns false with one line in `error`, e.g.
  // "cannot write out.wav: Permission denied". A pipe is refused: the header
  // is rewritten in place as the recording grows.
  bool open(const char* path, std::string& error);

  void write(std::span<const int16_t> samples) override;
  // Drains the resampler and closes the file. Further calls do nothing.
  void finish() override;

  // The first write failure ("cannot write out.wav: No space left on device"),
  // empty while all is well. After a failure the sink drops what it is given and
  // the file keeps what was recorded before, with a valid header.
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  uint32_t rate_hz() const { return rate_hz_; }
  // Frames that reached the file so far.
  uint64_t frames_written() const { return frames_written_; }

 private:
  static constexpr size_t kBlockFrames = 4096;  // about 85 ms at 48 kHz

  void append(std::span<const int16_t> frames);
  void write_block();
  void fail(const char* why);
  void close_file();

  uint32_t rate_hz_;
  std::string path_;
  sf_private_tag* file_ = nullptr;
  std::unique_ptr<Resampler> resampler_;  // none at the chip's own rate
  std::array<int16_t, kBlockFrames> block_{};
  size_t block_fill_ = 0;
  uint64_t frames_written_ = 0;
  std::string error_;
};

}  // namespace audio
