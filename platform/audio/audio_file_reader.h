#pragma once
// A recording as received audio: any file libsndfile opens (WAV, FLAC, ...),
// at any rate and channel count; its first channel (mono, or the left),
// resampled to the rate the caller asks for.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/resampler.h"

struct sf_private_tag;

namespace audio {

class AudioFileReader {
 public:
  // Rates below this cannot carry the tones (near 1 kHz) and their margin.
  static constexpr uint32_t kLowestRateHz = 4000;

  AudioFileReader();
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // On failure returns false with one line in `error` ("cannot read X: ...").
  bool open(const std::string& path, uint32_t rate_hz, std::string& error);
  // Up to `n` samples at the asked rate; fewer only at the end of the file.
  size_t read(int16_t* out, size_t n);
  bool ended() const { return ended_ && pending_at_ == pending_.size(); }

  uint32_t file_rate_hz() const { return file_rate_hz_; }
  int channels() const { return channels_; }
  // Frames in the file, as its header tells.
  int64_t frames() const { return frames_; }

 private:
  bool fill();
  void close();

  sf_private_tag* file_ = nullptr;
  std::unique_ptr<Resampler> resampler_;  // none when the file has the asked rate
  uint32_t file_rate_hz_ = 0;
  int channels_ = 0;
  int64_t frames_ = 0;
  bool file_done_ = false;
  bool ended_ = false;
  std::vector<float> frames_in_;
  std::vector<int16_t> mono_;
  std::vector<int16_t> pending_;  // converted, not yet read
  size_t pending_at_ = 0;
};

}  // namespace audio
