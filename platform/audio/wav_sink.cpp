#include "platform/audio/wav_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/opl2/chip_rate.h"

namespace audio {

namespace {

// The header, byte by byte (all numbers little-endian):
//
//    0  "RIFF"            "RF64"          the form
//    4  file size - 8     0xFFFFFFFF      (RF64: in ds64)
//    8  "WAVE"
//   12  "JUNK"            "ds64"          28 bytes:
//   20  zeros             RIFF size (64 bits), data size (64 bits),
//                         frame count (64 bits), table length 0 (32 bits)
//   48  "fmt " 16         tag 1 (PCM), 1 channel, rate, bytes/s, 2, 16 bits
//   72  "data"
//   76  data size         0xFFFFFFFF      (RF64: in ds64)
//   80  the samples
constexpr uint64_t kRf64From = uint64_t{1} << 32;  // the file size that needs RF64
constexpr uint32_t kInDs64 = 0xFFFFFFFF;
static_assert(WavSink::kHeaderBytes == 80);

void put(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put(uint8_t* at, const char (&id)[5]) { std::memcpy(at, id, 4); }

std::array<uint8_t, WavSink::kHeaderBytes> header_for(uint32_t rate_hz, uint64_t data_bytes) {
  std::array<uint8_t, WavSink::kHeaderBytes> h{};
  const uint64_t file_bytes = WavSink::kHeaderBytes + data_bytes;
  const bool rf64 = file_bytes >= kRf64From;
  put(&h[0], rf64 ? "RF64" : "RIFF");
  put(&h[4], rf64 ? kInDs64 : file_bytes - 8, 4);
  put(&h[8], "WAVE");
  put(&h[12], rf64 ? "ds64" : "JUNK");
  put(&h[16], 28, 4);
  if (rf64) {
    put(&h[20], file_bytes - 8, 8);
    put(&h[28], data_bytes, 8);
    put(&h[36], data_bytes / 2, 8);
  }
  put(&h[48], "fmt ");
  put(&h[52], 16, 4);
  put(&h[56], 1, 2);
  put(&h[58], 1, 2);
  put(&h[60], rate_hz, 4);
  put(&h[64], uint64_t{rate_hz} * 2, 4);
  put(&h[68], 2, 2);
  put(&h[70], 16, 2);
  put(&h[72], "data");
  put(&h[76], rf64 ? kInDs64 : data_bytes, 4);
  return h;
}

}  // namespace

WavSink::WavSink(uint32_t rate_hz) : rate_hz_(rate_hz) {}

WavSink::~WavSink() { finish(); }

bool WavSink::open(const char* path, std::string& error) {
  if (fd_ >= 0) {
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
  // The header of an empty recording: the file is valid before the first
  // block arrives.
  const auto header = header_for(rate_hz_, 0);
  const ssize_t n = ::write(fd, header.data(), header.size());
  if (n != static_cast<ssize_t>(header.size())) {
    error = "cannot write " + path_ + ": " + (n < 0 ? std::strerror(errno) : "No space left on device");
    ::close(fd);
    return false;
  }
  fd_ = fd;
  block_fill_ = 0;
  frames_written_ = 0;
  error_.clear();
  return true;
}

void WavSink::write(std::span<const int16_t> samples) {
  if (fd_ < 0) return;
  if (!resampler_) {
    append(samples);
    return;
  }
  while (!samples.empty() && fd_ >= 0) {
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
  while (!frames.empty() && fd_ >= 0) {
    const size_t n = std::min(frames.size(), kBlockFrames - block_fill_);
    std::copy_n(frames.begin(), n, block_.begin() + block_fill_);
    block_fill_ += n;
    frames = frames.subspan(n);
    if (block_fill_ == kBlockFrames) write_block();
  }
}

void WavSink::write_block() {
  if (fd_ < 0 || block_fill_ == 0) return;
  // The samples as little-endian bytes, whatever the machine's own order.
  std::array<uint8_t, 2 * kBlockFrames> bytes;
  for (size_t i = 0; i < block_fill_; ++i) put(&bytes[2 * i], static_cast<uint16_t>(block_[i]), 2);
  const size_t want = 2 * block_fill_;
  block_fill_ = 0;
  size_t done = 0;
  int error_number = 0;
  while (done < want) {
    const ssize_t n = ::write(fd_, bytes.data() + done, want - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error_number = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  // The data ends where the descriptor stands: the samples are written at
  // its offset, which is the file's end.
  constexpr off_t kDataFrom = static_cast<off_t>(kHeaderBytes);
  off_t end = std::max(::lseek(fd_, 0, SEEK_CUR), kDataFrom);
  if ((end - kDataFrom) % 2 != 0) {
    // Half a sample reached the disk before it filled: it is not a sample.
    --end;
    (void)!::ftruncate(fd_, end);
    ::lseek(fd_, end, SEEK_SET);
  }
  frames_written_ += done / 2;
  if (!write_header(static_cast<uint64_t>(end)) && error_number == 0) error_number = errno ? errno : EIO;
  if (error_number != 0) fail(error_number);
}

bool WavSink::write_header(uint64_t end) {
  const auto header = header_for(rate_hz_, end - kHeaderBytes);
  errno = 0;
  return ::pwrite(fd_, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

void WavSink::finish() {
  if (fd_ < 0) return;
  if (resampler_) {
    // The converter holds back the last few milliseconds: drain them so the
    // file is as long as the audio that went in.
    while (fd_ >= 0) {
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

void WavSink::fail(int error_number) {
  if (error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(error_number);
  // The header already counts what did reach the file.
  close_file();
}

void WavSink::close_file() {
  if (fd_ < 0) return;
  // A file system that writes back late may say only now that it is full.
  if (::close(fd_) != 0 && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
  fd_ = -1;
  block_fill_ = 0;
}

}  // namespace audio
