#pragma once
// The real terminal's keyboard as a key source. The terminal is read on every
// tick of the clock (about every 10 ms of audio, whatever the program is
// doing) and at every look for keys, each report stamped with the time it was
// read, so that the escape delay is counted in real time and keys typed one
// after the other stay apart; what they translate to moves into the
// type-ahead, in order, as far as it has room. While the program waits for a
// key, time runs on in steps of 10 ms (the chip keeps sounding, at the
// clock's real-time pace). A terminal that has gone away (hang-up, read
// error) ends the program as a hang-up signal does.
#include "platform/keyboard.h"
#include "platform/sample_clock.h"
#include "platform/terminal/key_translation.h"

namespace platform {

class TerminalKeys final : public KeySource, public TickListener {
 public:
  static constexpr uint16_t kWaitStepMs = 10;

  void pump() override;
  // Never false: a terminal keeps its keyboard until it goes away.
  bool wait_for_key() override;
  void on_tick() override { pump(); }

 private:
  KeyTranslator translator_;
  bool described_ = false;  // the terminal's own key sequences are known
};

}  // namespace platform
