#pragma once
// A recording as received audio: any sound file libsndfile reads (WAV, FLAC,
// Ogg, AIFF, AU, MP3, ...), at any rate and with any number of channels, or
// headerless 16-bit little-endian mono at a given rate (as arecord -t raw and
// rtl_fm write it). It comes from a path, a named FIFO, a process
// substitution or standard input ("-"); a pipe is read as it arrives (see
// pipe_stream.h for the two formats that need a file).
//
// The channels are averaged into one, so that a stereo recording of a mono
// receiver loses nothing and one of a receiver on one side only keeps its
// signal (6 dB down, with the other side's noise halved too). The samples
// come at the caller's rate, resampled, or at the file's own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/resampler.h"

struct sf_private_tag;

namespace audio {

class PipeStream;

class AudioFileReader {
 public:
  struct Request {
    uint32_t rate_hz = 0;         // the samples at this rate; 0: at the file's own
    uint32_t raw_rate_hz = 0;     // headerless 16-bit little-endian mono at this rate; 0: a sound file
    double highest_tone_hz = 0;   // the highest tone to be read from it
  };
  // The lowest sample rate that carries tones up to highest_tone_hz, with
  // room for the resampler's edge: 2.2 times the tone, in whole hertz.
  static uint32_t lowest_rate_hz(double highest_tone_hz);

  AudioFileReader();
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // On failure returns false with one line in `error` ("cannot read X: ..."),
  // a file sampled below lowest_rate_hz(highest_tone_hz) included.
  bool open(const std::string& path, const Request& request, std::string& error);
  // Up to `n` samples at the asked rate; fewer only at the end of the input.
  size_t read(int16_t* out, size_t n);
  bool ended() const { return ended_ && pending_at_ == pending_.size(); }
  // Why the reading ended early ("cannot read X: ..."); empty at a clean end.
  const std::string& error() const { return error_; }

  // "rx.wav", or "standard input" for "-".
  const std::string& name() const { return name_; }
  uint32_t rate_hz() const { return rate_hz_; }
  uint32_t file_rate_hz() const { return file_rate_hz_; }
  int channels() const { return channels_; }
  // Frames in the file, as its header tells (a stream's may be unknown and huge).
  int64_t frames() const { return frames_; }

 private:
  bool fill();
  void close();

  std::string name_;
  std::unique_ptr<PipeStream> stream_;  // the input when it is not a file
  sf_private_tag* file_ = nullptr;
  std::unique_ptr<Resampler> resampler_;  // none when the file has the asked rate
  uint32_t rate_hz_ = 0;
  uint32_t file_rate_hz_ = 0;
  int channels_ = 0;
  int64_t frames_ = 0;
  bool file_done_ = false;
  bool ended_ = false;
  std::vector<float> frames_in_;
  std::vector<int16_t> mono_;
  std::vector<int16_t> pending_;  // converted, not yet read
  size_t pending_at_ = 0;
  std::string error_;
};

}  // namespace audio
