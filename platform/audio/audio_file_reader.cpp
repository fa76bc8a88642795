/*
 * Decodes a sound file block by block into 16-bit mono samples at the rate the caller asks for.
 * open() checks the file, decides whether a converter is needed and resets the reading state, so
 * it comes before read(). read() hands out pending_ and calls fill() when that is used up; fill()
 * decodes one block, keeps the first channel and passes it through the resampler if there is one.
 * The end comes in two stages: file_done_ means the decoder has no more, ended_ that the
 * resampler's tail is out too.
 */
#include "platform/audio/audio_file_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace audio {

namespace {

constexpr size_t kBlockFrames = 4096;

int16_t to_sample(float v) {
  if (!(v == v)) return 0;  // NaN in a float file
  // Full scale +1.0 would become 32768, one more than int16_t holds, so the upper limit is one
  // step lower; -1.0 gives -32768 and 0.5 gives 16384.
  return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

}  // namespace

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() { close(); }

void AudioFileReader::close() {
  if (file_) sf_close(file_);
  file_ = nullptr;
}

bool AudioFileReader::open(const std::string& path, uint32_t rate_hz, std::string& error) {
  close();
  // The system's own word for a file that cannot be opened, and an empty
  // file said as such rather than as an unknown format.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // A directory opens too; its first read fails (EISDIR).
  const bool empty = std::fgetc(probe) == EOF;
  const bool failed = std::ferror(probe) != 0;
  // Saved before fclose(), which may overwrite errno.
  const int read_errno = errno;
  std::fclose(probe);
  if (failed) {
    error = "cannot read " + path + ": " + std::strerror(read_errno);
    return false;
  }
  if (empty) {
    error = "cannot read " + path + ": the file is empty";
    return false;
  }
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (!file_) {
    std::string why = sf_strerror(nullptr);
    if (!why.empty() && why.back() == '.') why.pop_back();
    error = "cannot read " + path + ": not a sound file libsndfile reads (" + why + ")";
    return false;
  }
  if (info.channels < 1 || info.samplerate <= 0) {
    error = "cannot read " + path + ": no audio channels in it";
    close();
    return false;
  }
  if (static_cast<uint32_t>(info.samplerate) < kLowestRateHz) {
    error = "cannot read " + path + ": a sample rate of " + std::to_string(info.samplerate) +
            " Hz cannot carry the tones (it takes at least " + std::to_string(kLowestRateHz) + " Hz)";
    close();
    return false;
  }
  file_rate_hz_ = static_cast<uint32_t>(info.samplerate);
  channels_ = info.channels;
  frames_ = info.frames;
  // Floats normalised to +-1 whatever the file holds (8-bit, 24-bit, float).
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  // A converter left from an earlier file must go, since fill() takes a null resampler_ to mean
  // that the rates are equal.
  resampler_.reset();
  if (file_rate_hz_ != rate_hz) {
    resampler_ = std::make_unique<Resampler>(file_rate_hz_, rate_hz);
    if (!resampler_->ok()) {
      error = "cannot read " + path + ": resampler: " + resampler_->error();
      close();
      return false;
    }
  }
  // Frames arrive interleaved, so a stereo block of 4096 frames needs 8192 floats, but only 4096
  // mono samples.
  frames_in_.assign(kBlockFrames * static_cast<size_t>(channels_), 0.0f);
  mono_.assign(kBlockFrames, 0);
  pending_.clear();
  pending_at_ = 0;
  file_done_ = ended_ = false;
  return true;
}

bool AudioFileReader::fill() {
  pending_.clear();
  pending_at_ = 0;
  if (ended_) return false;
  if (!file_done_) {
    const sf_count_t got = file_ ? sf_readf_float(file_, frames_in_.data(), kBlockFrames) : 0;
    if (got <= 0) {
      file_done_ = true;
    } else {
      const size_t n = static_cast<size_t>(got);
      for (size_t i = 0; i < n; ++i) mono_[i] = to_sample(frames_in_[i * static_cast<size_t>(channels_)]);
      if (!resampler_) {
        pending_.assign(mono_.begin(), mono_.begin() + static_cast<ptrdiff_t>(n));
        return true;
      }
      // Sized for the most the converter may return, then cut to what it did return.
      pending_.resize(resampler_->max_output(n));
      size_t used = 0;
      pending_.resize(resampler_->process({mono_.data(), n}, pending_, used));
      return true;
    }
  }
  // The end: what the converter still holds.
  if (resampler_) {
    // Each call takes one helping of the tail; file_done_ brings later calls straight back here
    // until a flush yields nothing.
    pending_.resize(resampler_->max_output(kBlockFrames));
    pending_.resize(resampler_->flush(pending_));
    if (!pending_.empty()) return true;
  }
  ended_ = true;
  return false;
}

size_t AudioFileReader::read(int16_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pending_at_ == pending_.size() && !fill()) {
      if (ended_) break;
      continue;
    }
    // fill() may succeed with pending_ still empty while the converter gathers input; k is then 0
    // and the loop goes round again.
    const size_t k = std::min(n - done, pending_.size() - pending_at_);
    std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pending_at_), k, out + done);
    pending_at_ += k;
    done += k;
  }
  return done;
}

}  // namespace audio
