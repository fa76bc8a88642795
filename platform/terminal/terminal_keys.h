#pragma once
// The real terminal's keyboard as a key source: every key the terminal has
// reported is moved into the type-ahead as the PC's key code. While the
// program waits for a key, time runs on in steps of 10 ms (the chip keeps
// sounding, at the clock's real-time pace). A terminal that has gone away
// (hang-up, read error) ends the program as a hang-up signal does.
#include "platform/keyboard.h"

namespace platform {

class TerminalKeys final : public KeySource {
 public:
  static constexpr uint16_t kWaitStepMs = 10;

  void pump() override;
  // Never false: a terminal keeps its keyboard until it goes away.
  bool wait_for_key() override;
};

}  // namespace platform
