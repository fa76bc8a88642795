#include "platform/audio/wav_sink.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/opl2/chip_rate.h"

namespace audio {

namespace {

// libsndfile words system errors as "System error : <strerror>."; the user
// needs only the cause.
std::string cause_of(const char* sf_message) {
  std::string s = sf_message ? sf_message : "unknown error";
  const std::string prefix = "System error : ";
  if (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
  while (!s.empty() && (s.back() == '.' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace

WavSink::WavSink(uint32_t rate_hz) : rate_hz_(rate_hz) {}

WavSink::~WavSink() { finish(); }

bool WavSink::open(const char* path, std::string& error) {
  if (file_) {
    error = "cannot write " + std::string(path) + ": a recording is already open";
    return false;
  }
  path_ = path;
  if (rate_hz_ < kMinWavRateHz || rate_hz_ > kMaxWavRateHz) {
    error = "cannot write " + path_ + ": sample rate " + std::to_string(rate_hz_) + " Hz is outside " +
            std::to_string(kMinWavRateHz) + " to " + std::to_string(kMaxWavRateHz) + " Hz";
    return false;
  }
  if (rate_hz_ != opl2::kSampleRateHz) {
    resampler_ = std::make_unique<Resampler>(opl2::kSampleRateHz, rate_hz_);
    if (!resampler_->ok()) {
      error = "cannot write " + path_ + ": resampler: " + resampler_->error();
      resampler_.reset();
      return false;
    }
  }
  // Opening the file ourselves gives the system's own reason on failure.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    error = "cannot write " + path_ + ": a recording needs a file it can seek in, not a pipe";
    ::close(fd);
    return false;
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate_hz_);
  info.channels = 1;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file_) {
    // A failed open has closed the descriptor it was given to close.
    error = "cannot write " + path_ + ": " + cause_of(sf_strerror(nullptr));
    return false;
  }
  // A WAV while the file stays under 4 GiB, RF64 beyond.
  sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // The open wrote an RF64 header; make it the WAV header of an empty
  // recording now, so the file is valid before the first block arrives. The
  // first rewrite sizes the RIFF chunk by the old header's length, the second
  // by its own.
  sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  if (sf_error(file_) != SF_ERR_NO_ERROR) {
    error = "cannot write " + path_ + ": " + cause_of(sf_strerror(file_));
    sf_close(file_);
    file_ = nullptr;
    return false;
  }
  // Every block written also brings the header's lengths up to date.
  sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  block_fill_ = 0;
  frames_written_ = 0;
  error_.clear();
  return true;
}

void WavSink::write(std::span<const int16_t> samples) {
  if (!file_) return;
  if (!resampler_) {
    append(samples);
    return;
  }
  while (!samples.empty() && file_) {
    size_t used = 0;
    const std::span<int16_t> room(block_.data() + block_fill_, kBlockFrames - block_fill_);
    block_fill_ += resampler_->process(samples, room, used);
    samples = samples.subspan(used);
    if (block_fill_ == kBlockFrames) {
      write_block();
    } else if (used == 0) {
      break;  // the converter refuses input although there is room: give up on it
    }
  }
}

void WavSink::append(std::span<const int16_t> frames) {
  while (!frames.empty() && file_) {
    const size_t n = std::min(frames.size(), kBlockFrames - block_fill_);
    std::copy_n(frames.begin(), n, block_.begin() + block_fill_);
    block_fill_ += n;
    frames = frames.subspan(n);
    if (block_fill_ == kBlockFrames) write_block();
  }
}

void WavSink::write_block() {
  if (!file_ || block_fill_ == 0) return;
  const sf_count_t want = static_cast<sf_count_t>(block_fill_);
  const sf_count_t done = sf_write_short(file_, block_.data(), want);
  if (done > 0) frames_written_ += static_cast<uint64_t>(done);
  block_fill_ = 0;
  if (done != want) fail(sf_strerror(file_));
}

void WavSink::finish() {
  if (!file_) return;
  if (resampler_) {
    // The converter holds back the last few milliseconds: drain them so the
    // file is as long as the audio that went in.
    while (file_) {
      const std::span<int16_t> room(block_.data() + block_fill_, kBlockFrames - block_fill_);
      const size_t got = resampler_->flush(room);
      if (got == 0) break;
      block_fill_ += got;
      if (block_fill_ == kBlockFrames) write_block();
    }
  }
  write_block();
  close_file();
}

void WavSink::fail(const char* why) {
  if (error_.empty()) error_ = "cannot write " + path_ + ": " + cause_of(why);
  // Closing rewrites the header in place for what did reach the file.
  close_file();
}

void WavSink::close_file() {
  if (!file_) return;
  // Closing writes the final header: a failure there is a failure of the file.
  errno = 0;
  const int code = sf_close(file_);
  if (code != 0 && error_.empty())
    error_ = "cannot write " + path_ + ": " + (errno ? std::strerror(errno) : cause_of(sf_error_number(code)));
  file_ = nullptr;
  block_fill_ = 0;
}

}  // namespace audio
