#pragma once
// Records the rendered signal to a WAV file: 16-bit PCM mono, resampled from
// the chip's rate to 48 000 Hz unless another rate is asked for; at the chip's
// own rate the samples go to the file untouched.
//
// The file is a plain PCM WAV (format tag 1, what every reader takes) while it
// is under 4 GiB. Its header holds a JUNK chunk of the size of RF64's ds64
// chunk right after the WAVE form; when the file reaches 4 GiB, where a WAV's
// 32-bit lengths would wrap (12 hours at 48 kHz), the header turns into an
// RF64 one in place: the JUNK chunk becomes the ds64 chunk with the 64-bit
// lengths. The header is whole from the moment the file is opened and is
// rewritten, in one write, after every block, so a run that is killed at any
// moment leaves a playable file that holds what was recorded.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/resampler.h"
#include "platform/audio_sink.h"

namespace audio {

inline constexpr uint32_t kDefaultWavRateHz = 48000;
inline constexpr uint32_t kMinWavRateHz = 1000;
inline constexpr uint32_t kMaxWavRateHz = 384000;

class WavSink final : public platform::AudioSink {
 public:
  // RIFF/RF64 form, JUNK/ds64 chunk, fmt chunk, data chunk's head.
  static constexpr size_t kHeaderBytes = 12 + 8 + 28 + 8 + 16 + 8;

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
  // Brings the header's lengths up to the data that ends at byte `end` of the
  // file; false (with errno set) when the header could not be written.
  bool write_header(uint64_t end);
  void fail(int error_number);
  void close_file();

  uint32_t rate_hz_;
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<Resampler> resampler_;  // none at the chip's own rate
  std::array<int16_t, kBlockFrames> block_{};
  size_t block_fill_ = 0;
  uint64_t frames_written_ = 0;
  std::string error_;
};

}  // namespace audio
