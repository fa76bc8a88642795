#include "platform/audio/pipe_stream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>

namespace audio {

namespace {

constexpr size_t kReadBytes = 64 * 1024;
// Enough of the stream's start to know the formats refused up front.
constexpr size_t kHeadBytes = 4;
// A header parser stepping further ahead than this while the file opens is
// refused the step (it never waits on a live stream anyway).
constexpr int64_t kMostHeaderBytes = 16 * 1024 * 1024;
// Kept behind the read position once the file is open.
constexpr int64_t kKeptBehind = 64 * 1024;

}  // namespace

PipeStream::PipeStream(int fd, bool owned) : fd_(fd), owned_(owned) {}

PipeStream::~PipeStream() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool PipeStream::has_data() {
  fill_to(kHeadBytes, true);
  return end() > 0;
}

bool PipeStream::is_sds() const {
  // A MIDI sample dump opens with its dump header: F0 7E, a channel, 01.
  return kept_.size() >= kHeadBytes && kept_[0] == 0xF0 && kept_[1] == 0x7E && kept_[3] == 0x01;
}

SNDFILE* PipeStream::open(SF_INFO& info) {
  static SF_VIRTUAL_IO io{length_of, seek_in, read_from, write_to, tell_of};
  opening_ = true;
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, this);
  opening_ = false;
  drop_old();
  return f;
}

void PipeStream::fill_to(int64_t target, bool wait) {
  unsigned char buf[kReadBytes];
  while (end() < target && !ended_) {
    if (!wait) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
    }
    // A pipe gives what it holds, without waiting for the whole buffer.
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_errno_ = errno;
      ended_ = true;
      return;
    }
    if (n == 0) {
      ended_ = true;
      return;
    }
    kept_.insert(kept_.end(), buf, buf + n);
  }
}

void PipeStream::drop_old() {
  if (opening_) return;
  const int64_t drop = pos_ - base_ - kKeptBehind;
  // In large steps, so that the copy costs little per byte read.
  if (drop < static_cast<int64_t>(4 * kReadBytes)) return;
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(drop));
  base_ += drop;
}

sf_count_t PipeStream::length_of(void*) {
  // Unknown: as long as a file can be, so that no length in a header is cut
  // to it; the stream's end ends the reading.
  return std::numeric_limits<sf_count_t>::max();
}

sf_count_t PipeStream::seek_in(sf_count_t offset, int whence, void* self) {
  auto& s = *static_cast<PipeStream*>(self);
  int64_t target = 0;
  if (whence == SEEK_SET) {
    target = offset;
  } else if (whence == SEEK_CUR) {
    target = s.pos_ + offset;
  } else {
    return -1;  // the end of a stream is not known before it comes
  }
  if (target < s.base_) return -1;
  if (target > s.end()) {
    if (s.opening_) {
      if (target > kMostHeaderBytes) return -1;
      s.fill_to(target, false);
    } else {
      // Read on to it, dropping what is passed as it goes.
      while (s.end() < target && !s.ended_) {
        s.fill_to(std::min<int64_t>(target, s.end() + static_cast<int64_t>(kReadBytes)), true);
        s.pos_ = std::min(target, s.end());
        s.drop_old();
      }
    }
    if (target > s.end()) return -1;
  }
  s.pos_ = target;
  s.drop_old();
  return target;
}

sf_count_t PipeStream::read_from(void* to, sf_count_t count, void* self) {
  auto& s = *static_cast<PipeStream*>(self);
  if (count <= 0) return 0;
  if (s.pos_ + count > s.end()) s.fill_to(s.pos_ + count, true);
  const int64_t n = std::clamp<int64_t>(s.end() - s.pos_, 0, count);
  std::memcpy(to, s.kept_.data() + (s.pos_ - s.base_), static_cast<size_t>(n));
  s.pos_ += n;
  s.drop_old();
  return n;
}

sf_count_t PipeStream::write_to(const void*, sf_count_t, void*) { return 0; }

sf_count_t PipeStream::tell_of(void* self) { return static_cast<PipeStream*>(self)->pos_; }

}  // namespace audio
