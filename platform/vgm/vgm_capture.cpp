/*
 * Turns register writes into a VGM command stream timed by the sample clock. Each write first
 * records waits up to the present time, then its command; both collect in a buffer that goes to
 * the file when it is full or the header is rewritten. While fd_ is negative no capture is running
 * and recording calls return at once. A running capture ends through close_with_end() or, when the
 * file cannot be written, fail().
 */
#include "platform/vgm/vgm_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/vgm/vgm_format.h"
#include "platform/opl2/opl2_chip.h"

namespace audio {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// How much audio may pass between two header updates.
constexpr uint64_t kHeaderEverySamples = vgm::kRateHz;
// The end-of-file offset (file length - 4) is the other 32-bit count; one
// byte stays for the end mark.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu + 4 - vgm::kHeaderSize151 - 1;

std::string duration_text(uint64_t vgm_samples) {
  const uint64_t s = vgm_samples / vgm::kRateHz;
  char text[48];
  std::snprintf(text, sizeof text, "%llu h %02llu min %02llu s", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  return text;
}

// Lowest byte first, and a value too large for the field is held at its maximum, not wrapped. The
// clock 3579545 (0x369E99) is stored as 99 9E 36 00.
void put_le32(uint8_t* at, uint64_t value) {
  const uint32_t v = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// The clock is held by reference and may be read again when the destructor calls finish(), so it
// must outlive the capture.
VgmCapture::VgmCapture(const platform::SampleClock& clock, uint64_t max_samples)
    : clock_(clock), max_samples_(std::min(max_samples, kMaxSamples)) {}

VgmCapture::~VgmCapture() { finish(); }

bool VgmCapture::open(const char* path, std::string& error) {
  if (fd_ >= 0) {
    error = "cannot write " + std::string(path) + ": a capture is already open";
    return false;
  }
  path_ = path;
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    error = "cannot write " + path_ + ": a capture needs a file it can seek in, not a pipe";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  buffer_.clear();
  buffer_.reserve(kBufferBytes);
  // The capture starts at the present time: a capture opened mid-run has
  // nothing to say about the time before.
  origin_samples_ = vgm::vgm_samples_at(clock_.samples_rendered(), opl2::kSampleRateHz);
  vgm_samples_ = origin_samples_;
  header_samples_ = vgm_samples_;
  data_bytes_ = 0;
  header_bytes_ = 0;
  error_.clear();
  write_header();
  // The header is written in place; the commands follow it.
  if (fd_ >= 0 && ::lseek(fd_, vgm::kHeaderSize151, SEEK_SET) < 0) fail();
  // write_header() and the seek both report failure through fail(), which closes the file, so this
  // one test covers them.
  if (fd_ < 0) {
    error = error_;
    return false;
  }
  return true;
}

void VgmCapture::on_register_write(uint8_t reg, uint8_t value) {
  if (fd_ < 0) return;
  wait_until(vgm::vgm_samples_at(clock_.samples_rendered(), opl2::kSampleRateHz));
  const uint8_t cmd[3] = {vgm::kYm3812Write, reg, value};
  put(cmd, sizeof cmd);
  if (fd_ >= 0 && vgm_samples_ - header_samples_ >= kHeaderEverySamples) write_header();
}

void VgmCapture::wait_until(uint64_t vgm_samples) {
  const uint64_t limit = origin_samples_ + max_samples_;
  const bool past_limit = vgm_samples > limit;
  if (past_limit) vgm_samples = limit;
  // Long waits are split: 70000 samples become one wait of 65535 (FF FF) and one of 4465 (71 11).
  // A distance of 1 to 16, exactly 735 or exactly 882 takes a single byte.
  while (fd_ >= 0 && vgm_samples_ < vgm_samples) {
    const uint64_t d = vgm_samples - vgm_samples_;
    uint8_t cmd[3];
    size_t len = 1;
    uint64_t step;
    if (d <= 16) {
      step = d;
      cmd[0] = static_cast<uint8_t>(vgm::kWaitShort + (d - 1));
    } else if (d == 735) {
      step = d;
      cmd[0] = vgm::kWait735;
    } else if (d == 882) {
      step = d;
      cmd[0] = vgm::kWait882;
    } else {
      step = std::min<uint64_t>(d, 0xFFFF);
      cmd[0] = vgm::kWait;
      cmd[1] = static_cast<uint8_t>(step);
      cmd[2] = static_cast<uint8_t>(step >> 8);
      len = 3;
    }
    put(cmd, len);
    // Counted only after put(): if the data limit ends the capture there, the final header must
    // not include this wait.
    vgm_samples_ += step;
  }
  if (fd_ >= 0 && past_limit)
    stop_at_limit(path_ + ": the capture stopped after " + duration_text(max_samples_) +
                  ", the longest a VGM file can be");
}

void VgmCapture::put(const uint8_t* bytes, size_t n) {
  if (fd_ < 0) return;
  // A command goes in whole or not at all, so reaching the limit does not cut one in half.
  if (data_bytes_ + n > kMaxDataBytes) {
    stop_at_limit(path_ + ": the capture stopped after " + duration_text(vgm_samples_ - origin_samples_) +
                  " at 4 GiB, the largest a VGM file can be");
    return;
  }
  if (buffer_.size() + n > kBufferBytes && !drain()) return;
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  data_bytes_ += n;
}

bool VgmCapture::drain() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so a reason is supplied for fail() to report.
      if (n == 0) errno = ENOSPC;
      fail();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool VgmCapture::write_header_for(uint64_t data_bytes, uint64_t samples) {
  std::array<uint8_t, vgm::kHeaderSize151> h{};
  std::memcpy(h.data() + vgm::kIdentOffset, "Vgm ", 4);
  put_le32(h.data() + vgm::kEofOffset, vgm::kHeaderSize151 + data_bytes - 4);
  put_le32(h.data() + vgm::kVersionOffset, vgm::kVersion151);
  put_le32(h.data() + vgm::kTotalSamplesOffset, samples);
  put_le32(h.data() + vgm::kDataOffset, vgm::kHeaderSize151 - vgm::kDataOffset);
  put_le32(h.data() + vgm::kYm3812ClockOffset, opl2::kMasterClockHz);
  // pwrite leaves the file position alone, so drain() goes on behind the last command.
  return ::pwrite(fd_, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size());
}

void VgmCapture::write_header() {
  if (fd_ < 0) return;
  // Commands first, then the header that counts them: a reader never sees a
  // header that promises more than the file holds.
  if (!drain()) return;
  if (!write_header_for(data_bytes_, vgm_samples_ - origin_samples_)) {
    fail();
    return;
  }
  // fail() cuts the file back to these counts, so they change only once the header is in the file.
  header_samples_ = vgm_samples_;
  header_bytes_ = data_bytes_;
}

void VgmCapture::finish() {
  if (fd_ < 0) return;
  // Silence after the last write belongs to the length too. If this wait reaches the limit, the
  // file is already closed and the next call returns at once.
  wait_until(vgm::vgm_samples_at(clock_.samples_rendered(), opl2::kSampleRateHz));
  close_with_end();
}

void VgmCapture::close_with_end() {
  if (fd_ < 0) return;
  // Put directly: the data limit keeps a byte for it.
  buffer_.push_back(vgm::kEnd);
  ++data_bytes_;
  write_header();
  if (fd_ >= 0 && ::close(fd_) != 0) {
    // Cleared first so that fail() records the reason but does not close the descriptor again.
    fd_ = -1;
    fail();
  }
  fd_ = -1;
}

void VgmCapture::stop_at_limit(const std::string& why) {
  close_with_end();
  if (error_.empty()) error_ = why;
}

void VgmCapture::fail() {
  // Saved before the string work, which may change errno.
  const int cause = errno;
  if (error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(cause);
  if (fd_ < 0) return;
  // What went out after the last header update may end inside a command:
  // cut the file back to what that header counted, and close it with the end
  // mark, which the room just freed takes.
  buffer_.clear();
  const off_t counted = static_cast<off_t>(vgm::kHeaderSize151 + header_bytes_);
  const uint8_t end = vgm::kEnd;
  // If the last header counted 300 bytes, the end mark goes in as byte 301 and the header is
  // rewritten to count 301. If that rewrite fails, the mark is cut off again so that the file and
  // its old header agree.
  if (::ftruncate(fd_, counted) == 0 && ::pwrite(fd_, &end, 1, counted) == 1 &&
      !write_header_for(header_bytes_ + 1, header_samples_ - origin_samples_))
    (void)!::ftruncate(fd_, counted);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace audio
