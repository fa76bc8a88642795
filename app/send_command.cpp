#include "app/send_command.h"

#include <unistd.h>

#include <cstdio>

#include "state/modes.h"
#include "fm/fm_driver.h"
#include "mthell/char_time.h"
#include "mthell/mthell_send.h"
#include "platform/ptt/ptt_keyer.h"
#include "platform/shutdown.h"
#include "platform/stop_watcher.h"
#include "platform/transmitter.h"

namespace {

// How long one look at a stream waits while program time stands still: a
// signal is acted on within it.
constexpr int kStreamWaitMs = 200;
// The piano voice's release falls to -60 dB within this time.
constexpr uint32_t kReleaseMs = ptt::PttKeyer::kReleaseMs;
// A stream that cannot be read counts as input that cannot be used.
constexpr int kUnreadableInputStatus = 2;
// The transmit time-out ended a keying, and with it the run.
constexpr int kTimedOutStatus = 7;

// The progress line stands on the terminal without its line end.
bool progress_line_open = false;

// Progress on a terminal: characters sent (of all, for a text), and the
// signal still to go. Not for a stream typed at the terminal, whose echo it
// would run over.
class Progress {
 public:
  Progress(const SendInput& input, int speed) : streaming_(input.streaming()) {
    enabled_ = ::isatty(2) && !(streaming_ && ::isatty(0));
    // A signal's ending, and what its cleanups say, come after the line.
    if (enabled_) platform::register_cleanup(end_progress_line);
    if (streaming_) return;
    SendInput scan = input;
    for (int c; (c = scan.next(0)) >= 0; ++total_) left_ms_ += mthell_char_ms(c, speed, bl);
  }
  void sent(int c, int speed) {
    ++done_;
    if (!enabled_) return;
    progress_line_open = true;
    if (streaming_) {
      std::fprintf(stderr, "\rsent %zu characters   ", done_);
      return;
    }
    left_ms_ -= mthell_char_ms(c, speed, bl);
    std::fprintf(stderr, "\rsent %zu of %zu characters, %llu.%llu s of signal left   ", done_, total_,
                 static_cast<unsigned long long>(left_ms_ / 1000),
                 static_cast<unsigned long long>(left_ms_ % 1000 / 100));
  }
  void done() { end_progress_line(); }

 private:
  bool streaming_;
  bool enabled_ = false;
  size_t total_ = 0;
  size_t done_ = 0;
  uint64_t left_ms_ = 0;
};

void say_left_out(size_t n) {
  if (n == 0) return;
  std::fprintf(stderr, "mthell: %zu character%s outside printable ASCII %s not sent\n", n, n == 1 ? "" : "s",
               n == 1 ? "was" : "were");
}

}  // namespace

void end_progress_line() {
  if (!progress_line_open) return;
  progress_line_open = false;
  std::fputc('\n', stderr);
}

int send_text(const Options& o, SendInput& input, bool paced) {
  bl = o.big ? 1 : 0;
  usblsb = o.lsb ? -1 : 1;
  // The console's start-up of the chip: detect, reset, piano on channels 0 to 6.
  if (!FM_DETECT()) std::fprintf(stderr, "mthell: FM not detected; sending goes on without sound\n");
  fm_set_tones(2);
  Progress progress(input, o.speed);
  // A text is known whole: what it leaves out is said before the signal.
  if (!input.streaming()) {
    SendInput scan = input;
    while (scan.next(0) >= 0) {
    }
    say_left_out(scan.left_out());
  }
  for (;;) {
    int c = input.next(0);
    // What is left out is skipped at the speed of reading: no idle wait for it.
    if (c == SendInput::kSkipped) {
      platform::act_on_stops();
      continue;
    }
    if (c == SendInput::kNothingYet && paced) {
      // Nothing to send yet: the idle wait, as the console's empty buffer.
      mthellsend(kIdleCode, o.speed);
      continue;
    }
    // Program time stands still while the stream has nothing: no tick comes,
    // so a signal is looked at here.
    while (c == SendInput::kNothingYet || c == SendInput::kSkipped) {
      c = input.next(kStreamWaitMs);
      platform::act_on_stops();
    }
    if (c == SendInput::kEnd) break;
    // The transmit time-out: what has not been sent stays unread.
    if (platform::transmit_held()) {
      progress.done();
      return kTimedOutStatus;
    }
    const bool signal = mthell_char_ms(c, o.speed, bl) > 0;
    if (signal) platform::begin_signal();
    mthellsend(c, o.speed);
    if (signal) platform::end_signal();
    progress.sent(c, o.speed);
  }
  // The last tone's release dies away before the run ends: cut off in the
  // middle it would end the transmission in a click (and smear the last
  // glyph at the edge of a picture). Keyed, the PTT's wind-down renders the
  // same again before the rig is let go.
  const uint32_t column_ms = mthell_char_ms(kIdleCode, o.speed, bl);
  for (uint32_t quiet_ms = 0; quiet_ms < kReleaseMs; quiet_ms += column_ms) mthellsend(kIdleCode, o.speed);
  progress.done();
  if (input.streaming()) say_left_out(input.left_out());
  if (!input.error().empty()) {
    std::fprintf(stderr, "mthell: cannot read standard input: %s\n", input.error().c_str());
    return kUnreadableInputStatus;
  }
  return 0;
}
