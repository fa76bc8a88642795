/*
 * Opens a sound file or standard input through libsndfile and hands it out block by block as mono
 * 16-bit samples. A successful open() has to come first, since it sets the handle, channel count
 * and rate that read() works from; the destructor closes the handle. open() reports failure
 * through its argument, while read() returns false both at the end and on a failure, and only a
 * failure fills error_.
 */
#include "receive/decode/decode_input.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace receive {

DecodeInput::~DecodeInput() {
  if (file_) sf_close(file_);
}

bool DecodeInput::open(const std::string& path, uint32_t raw_rate_hz, std::string& error) {
  name_ = path == "-" ? "standard input" : path;
  SF_INFO info{};
  // Headerless input has nothing to tell libsndfile its layout, so it is given here; otherwise
  // info stays zeroed and is filled from the header.
  if (raw_rate_hz > 0) {
    info.samplerate = static_cast<int>(raw_rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  if (path != "-") {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
      error = "cannot read " + name_ + ": " + ec.message();
      return false;
    }
    if (size == 0) {
      error = "cannot read " + name_ + ": the file is empty";
      return false;
    }
  }
  // The final 0 leaves the descriptor of standard input open when the handle is closed.
  file_ = path == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, 0) : sf_open(path.c_str(), SFM_READ, &info);
  if (!file_) {
    std::string why = sf_strerror(nullptr);
    // The closing full stop goes, so that the hint below can follow on the same line.
    if (!why.empty() && why.back() == '.') why.pop_back();
    error = "cannot read " + name_ + ": " + why;
    // Leaving out the first letter matches the message with or without a capital.
    if (raw_rate_hz == 0 && why.find("nknown format") != std::string::npos)
      error += " (for headerless 16-bit samples give their rate with --raw HZ)";
    return false;
  }
  channels_ = info.channels;
  rate_hz_ = static_cast<uint32_t>(info.samplerate);
  if (channels_ < 1 || info.samplerate <= 0) {
    error = "cannot read " + name_ + ": it has no audio channels";
    return false;
  }
  return true;
}

bool DecodeInput::read(size_t frames, std::vector<int16_t>& out) {
  out.clear();
  if (!file_) return false;
  interleaved_.resize(frames * static_cast<size_t>(channels_));
  // As floats: libsndfile scales integer samples to -1..1 but hands float and
  // double files over as they are (full scale 1.0), where reading shorts would
  // round them to -1, 0 and 1.
  const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(frames));
  // A block shorter than asked for still counts as read; only one with no frames ends the input.
  if (got <= 0) {
    if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = "cannot read " + name_ + ": " + sf_strerror(file_);
    return false;
  }
  out.resize(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    float sum = 0;
    for (int c = 0; c < channels_; ++c) sum += interleaved_[static_cast<size_t>(i * channels_ + c)];
    // Stereo 0.5 and 0.25 average to 0.375 and give 12288; a full-scale 1.0 gives 32768, one more
    // than int16_t holds, hence the clamp before the cast.
    const float scaled = std::round(sum / static_cast<float>(channels_) * 32768.0f);
    out[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
  return true;
}

}  // namespace receive
