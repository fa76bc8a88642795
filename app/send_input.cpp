/*
 * Turns a fixed text or a descriptor's bytes into one character per call. A text is a single block
 * already marked ended, so it is never polled; a stream starts empty, and next() calls refill()
 * once the block is used up. Pending spaces, the held character and the multibyte state live in
 * the object, so they carry across blocks.
 */
#include "app/send_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SendInput SendInput::text(std::string_view text) {
  SendInput in;
  in.block_ = std::string(text);
  in.ended_ = true;
  return in;
}

SendInput SendInput::stream(int fd) {
  SendInput in;
  in.fd_ = fd;
  in.block_.reserve(kBlockBytes);
  return in;
}

bool SendInput::refill(int wait_ms) {
  if (ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, wait_ms);
  if (ready <= 0) {
    if (ready < 0 && errno != EINTR) {
      error_ = std::strerror(errno);
      ended_ = true;
    }
    return false;
  }
  block_.resize(kBlockBytes);
  const ssize_t n = ::read(fd_, block_.data(), kBlockBytes);
  if (n < 0) {
    // The resize filled the block with zero bytes; left there, next() would count them as left
    // out.
    block_.clear();
    if (errno == EINTR || errno == EAGAIN) return false;
    error_ = std::strerror(errno);
    ended_ = true;
    return false;
  }
  block_.resize(static_cast<size_t>(n));
  at_ = 0;
  if (n == 0) ended_ = true;
  return n > 0;
}

int SendInput::next(int wait_ms) {
  bool refilled = false;
  for (;;) {
    if (spaces_due_ > 0) {
      --spaces_due_;
      return ' ';
    }
    if (held_ >= 0) {
      const int c = held_;
      held_ = -1;
      return c;
    }
    if (at_ >= block_.size()) {
      block_.clear();
      at_ = 0;
      // One block a call: a stream of nothing but what is left out (NULs
      // from /dev/zero) still comes back to the caller between blocks.
      if (refilled) return ended_ ? kEnd : kSkipped;
      if (!refill(wait_ms)) return ended_ ? kEnd : kNothingYet;
      refilled = true;
    }
    const auto b = static_cast<unsigned char>(block_[at_++]);
    // For the bytes C3 A9, C3 is counted as left out and A9, its continuation, is not.
    const bool continuation = in_multibyte_ && (b & 0xC0) == 0x80;
    in_multibyte_ = b >= 0x80;
    if (b == '\n') {
      ++line_ends_;
    } else if (b == '\r') {
      // CR LF is one line end; a lone CR is dropped too.
    } else if (b == '\t' || (b >= 32 && b < 127)) {
      // After "a", two line ends and "b" give two spaces, then "b"; trailing line ends never get
      // here.
      spaces_due_ = line_ends_;
      line_ends_ = 0;
      held_ = b == '\t' ? ' ' : b;
    } else if (!continuation) {
      ++left_out_;
    }
  }
}
