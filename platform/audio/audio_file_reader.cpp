/*
 * Turns a sound file, raw samples or a pipe into 16-bit mono at the rate asked for. Opening
 * settles the source, refuses what cannot serve and sizes the buffers. Reading then drains
 * pending_, and each time that runs out fill() decodes another block, averages its channels and
 * resamples if the rates differ. Two flags order the end: file_done_ says the decoder has no more
 * frames, ended_ that the resampler's remainder has gone too.
 */
#include "platform/audio/audio_file_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/audio/pipe_stream.h"

namespace audio {

namespace {

constexpr size_t kBlockFrames = 4096;
constexpr double kRateOverTone = 2.2;

// Full scale is 32768, so 0.5 gives 16384 and -1.0 gives -32768; 1.0 would give 32768, one too
// many for int16_t, and is clamped to 32767.
int16_t to_sample(float v) {
  if (!(v == v)) return 0;  // NaN in a float file
  return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

std::string sndfile_why() {
  // With no handle, sf_strerror tells why the last open failed.
  std::string why = sf_strerror(nullptr);
  if (!why.empty() && why.back() == '.') why.pop_back();
  return why;
}

}  // namespace

uint32_t AudioFileReader::lowest_rate_hz(double highest_tone_hz) {
  // Rounded up so the limit is never short: 1001 Hz gives 2202.2, hence 2203.
  return static_cast<uint32_t>(std::ceil(kRateOverTone * highest_tone_hz));
}

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() { close(); }

void AudioFileReader::close() {
  // The decoder goes before the stream, which it may still be reading through.
  if (file_) sf_close(file_);
  file_ = nullptr;
  stream_.reset();
}

bool AudioFileReader::open(const std::string& path, const Request& request, std::string& error) {
  close();
  error_.clear();
  const bool from_stdin = path == "-";
  name_ = from_stdin ? "standard input" : path;
  // Each refusal leaves through here, so a failed open keeps neither handle nor stream.
  auto refuse = [&](const std::string& why) {
    error = "cannot read " + name_ + ": " + why;
    close();
    return false;
  };
  SF_INFO info{};
  // Headerless data cannot describe itself, so libsndfile needs these three fields beforehand;
  // otherwise they stay 0 and the header fills them.
  if (request.raw_rate_hz > 0) {
    info.samplerate = static_cast<int>(request.raw_rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  // The system's own word for an input that cannot be opened; a directory
  // and an empty file said as such rather than as an unknown format.
  const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Taken before ::close, which may change errno.
    const int cause = S_ISDIR(st.st_mode) ? EISDIR : errno;
    if (!from_stdin) ::close(fd);
    return refuse(std::strerror(cause));
  }
  const bool stream = !S_ISREG(st.st_mode);
  if (!stream) {
    if (!from_stdin) ::close(fd);
    if (st.st_size == 0) return refuse("the file is empty");
    // The final 0 leaves descriptor 0 open when the decoder is closed.
    file_ = from_stdin ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, 0) : sf_open(path.c_str(), SFM_READ, &info);
  } else {
    stream_ = std::make_unique<PipeStream>(fd, !from_stdin);
    if (!stream_->has_data())
      return refuse(stream_->read_errno() ? std::strerror(stream_->read_errno()) : "the stream is empty");
    if (request.raw_rate_hz == 0 && stream_->is_sds())
      return refuse("an SDS file is read to its end only from a file, not from a pipe");
    file_ = stream_->open(info);
  }
  if (!file_) {
    return refuse(std::string("not a sound file libsndfile reads") + (stream ? " from a pipe" : "") + " (" +
                  sndfile_why() + ")");
  }
  // Tested before the cast below, where a negative rate would turn into a huge one and pass the
  // minimum.
  if (info.channels < 1 || info.samplerate <= 0) return refuse("no audio channels in it");
  file_rate_hz_ = static_cast<uint32_t>(info.samplerate);
  const uint32_t lowest = lowest_rate_hz(request.highest_tone_hz);
  // The file's own rate counts here, since resampling upwards cannot bring back tones it was too
  // slow to hold.
  if (file_rate_hz_ < lowest) {
    return refuse("it is sampled at " + std::to_string(file_rate_hz_) + " Hz, too low for tones up to " +
                  std::to_string(static_cast<long>(std::lround(request.highest_tone_hz))) + " Hz (" +
                  std::to_string(lowest) + " Hz at least)");
  }
  channels_ = info.channels;
  frames_ = info.frames;
  rate_hz_ = request.rate_hz == 0 ? file_rate_hz_ : request.rate_hz;
  // Floats normalised to +-1 whatever the file holds (8-bit, 24-bit); float
  // and double files are handed over as they are (full scale 1.0), where
  // reading shorts would round them to -1, 0 and 1.
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  resampler_.reset();
  if (file_rate_hz_ != rate_hz_) {
    resampler_ = std::make_unique<Resampler>(file_rate_hz_, rate_hz_);
    if (!resampler_->ok()) return refuse(std::string("resampler: ") + resampler_->error());
  }
  // Samples are interleaved, so a stereo block takes 8192 floats.
  frames_in_.assign(kBlockFrames * static_cast<size_t>(channels_), 0.0f);
  mono_.assign(kBlockFrames, 0);
  pending_.clear();
  pending_at_ = 0;
  file_done_ = ended_ = false;
  return true;
}

// True means "call again", even if the resampler gave nothing for this block; false comes only
// with ended_ set.
bool AudioFileReader::fill() {
  pending_.clear();
  pending_at_ = 0;
  if (ended_) return false;
  if (!file_done_) {
    const sf_count_t got = file_ ? sf_readf_float(file_, frames_in_.data(), kBlockFrames) : 0;
    // An error is noted but does not return, so audio still inside the resampler is delivered
    // first.
    if (got <= 0) {
      file_done_ = true;
      if (file_ && sf_error(file_) != SF_ERR_NO_ERROR) {
        error_ = "cannot read " + name_ + ": " + sf_strerror(file_);
      } else if (stream_ && stream_->read_errno()) {
        error_ = "cannot read " + name_ + ": " + std::strerror(stream_->read_errno());
      }
    } else {
      const size_t n = static_cast<size_t>(got);
      const auto ch = static_cast<size_t>(channels_);
      for (size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (size_t c = 0; c < ch; ++c) sum += frames_in_[i * ch + c];
        // Stereo 0.5 and 0 average to 0.25, stored as 8192.
        mono_[i] = to_sample(sum / static_cast<float>(channels_));
      }
      if (!resampler_) {
        pending_.assign(mono_.begin(), mono_.begin() + static_cast<ptrdiff_t>(n));
        return true;
      }
      pending_.resize(resampler_->max_output(n));
      size_t used = 0;
      // Sized for the largest possible output, then cut to what was written.
      pending_.resize(resampler_->process({mono_.data(), n}, pending_, used));
      return true;
    }
  }
  // The end: what the converter still holds.
  if (resampler_) {
    pending_.resize(resampler_->max_output(kBlockFrames));
    pending_.resize(resampler_->flush(pending_));
    // Later calls skip decoding and flush again until nothing comes out.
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
    // May be 0 after an empty block; the loop then simply fills again.
    const size_t k = std::min(n - done, pending_.size() - pending_at_);
    std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pending_at_), k, out + done);
    pending_at_ += k;
    done += k;
  }
  return done;
}

}  // namespace audio
