#pragma once
// Where `mthell decode` reads its audio: a sound file in any format that
// libsndfile reads (WAV, FLAC, AIFF, AU, ...; any rate, any number of
// channels, which are averaged), from a path or from standard input ("-"),
// or headerless 16-bit little-endian mono at a given rate, as arecord -t raw
// or rtl_fm write it.
#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace receive {

class DecodeInput {
 public:
  DecodeInput() = default;
  ~DecodeInput();
  DecodeInput(const DecodeInput&) = delete;
  DecodeInput& operator=(const DecodeInput&) = delete;

  // raw_rate_hz 0: a sound file with a header. On failure, one line in error.
  bool open(const std::string& path, uint32_t raw_rate_hz, std::string& error);
  uint32_t rate_hz() const { return rate_hz_; }
  // "rx.wav", or "standard input".
  const std::string& name() const { return name_; }
  // Up to `frames` mono samples into out; false at the end of the input or on
  // a read error (then error() is not empty).
  bool read(size_t frames, std::vector<int16_t>& out);
  const std::string& error() const { return error_; }

 private:
  std::string name_;
  sf_private_tag* file_ = nullptr;
  int channels_ = 1;
  uint32_t rate_hz_ = 0;
  std::vector<float> interleaved_;
  std::string error_;
};

}  // namespace receive
