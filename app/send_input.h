#pragma once
// What `send` transmits: its text, or a stream (standard input) taken as it
// arrives, so that another program or `tail -f` can feed it. A line end goes
// out as a space, except at the very end; a carriage return goes nowhere and
// a tab is a space. What the sender has no glyph for (control characters,
// DEL, anything outside ASCII) is left out and counted, a character of
// several UTF-8 bytes as one. A stream is read a block at a time, only when
// the last block has been used up: however much comes, little is held.
#include <cstddef>
#include <string>
#include <string_view>

class SendInput {
 public:
  // What next() gives besides a character code.
  static constexpr int kNothingYet = -1;  // the stream has nothing ready now
  static constexpr int kEnd = -2;         // the text is done, or the stream ended
  static constexpr int kSkipped = -3;     // a block held nothing to send; more may be ready at once
  static constexpr size_t kBlockBytes = 16384;

  static SendInput text(std::string_view text);
  // fd is read when poll(2) says it is ready, and never closed.
  static SendInput stream(int fd);

  // The next character to send (32 to 126), kEnd, or kNothingYet when a
  // stream has nothing after waiting up to wait_ms (0: not at all; a signal
  // ends the wait early). At most one block is read a call: a call that
  // reads a block holding no character gives kSkipped, and the caller may
  // ask again at once (the block took no time on the air).
  int next(int wait_ms);

  bool streaming() const { return fd_ >= 0; }
  // Characters left out so far.
  size_t left_out() const { return left_out_; }
  // Why the stream could not be read (it then counts as ended); empty while
  // all is well.
  const std::string& error() const { return error_; }

 private:
  bool refill(int wait_ms);

  int fd_ = -1;
  std::string block_;
  size_t at_ = 0;
  bool ended_ = false;
  // Line ends seen since the last character: spaces, once a character follows.
  size_t line_ends_ = 0;
  size_t spaces_due_ = 0;
  int held_ = -1;  // the character that follows those spaces
  bool in_multibyte_ = false;
  size_t left_out_ = 0;
  std::string error_;
};
