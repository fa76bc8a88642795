#include "app/send_command.h"

#include <unistd.h>

#include <cstdio>

#include "state/modes.h"
#include "fm/fm_driver.h"
#include "mthell/char_time.h"
#include "mthell/mthell_send.h"
#include "platform/transmitter.h"

namespace {

// Progress on a terminal: characters sent of all, and the signal still to go.
class Progress {
 public:
  Progress(const std::string& text, int speed) : total_(text.size()), enabled_(::isatty(2)) {
    for (unsigned char c : text) left_ms_ += mthell_char_ms(static_cast<signed char>(c), speed, bl);
  }
  void sent(unsigned char c, int speed) {
    ++done_;
    left_ms_ -= mthell_char_ms(static_cast<signed char>(c), speed, bl);
    if (!enabled_) return;
    std::fprintf(stderr, "\rsent %zu of %zu characters, %llu.%llu s of signal left   ", done_, total_,
                 static_cast<unsigned long long>(left_ms_ / 1000),
                 static_cast<unsigned long long>(left_ms_ % 1000 / 100));
    if (done_ == total_) std::fputc('\n', stderr);
  }

 private:
  size_t total_;
  size_t done_ = 0;
  uint64_t left_ms_ = 0;
  bool enabled_;
};

}  // namespace

int send_text(const Options& o, const std::string& text) {
  bl = o.big ? 1 : 0;
  usblsb = o.lsb ? -1 : 1;
  // The console's start-up of the chip: detect, reset, piano on channels 0 to 6.
  if (!FM_DETECT()) std::fprintf(stderr, "mthell: FM not detected; sending goes on without sound\n");
  fm_set_tones(2);
  Progress progress(text, o.speed);
  for (unsigned char c : text) {
    // The same signed widening as the transmit step: bytes above 127 are skipped.
    const int code = static_cast<signed char>(c);
    const bool signal = mthell_char_ms(code, o.speed, bl) > 0;
    if (signal) platform::begin_signal();
    mthellsend(code, o.speed);
    if (signal) platform::end_signal();
    progress.sent(c, o.speed);
  }
  mthellsend(kIdleCode, o.speed);
  return 0;
}
