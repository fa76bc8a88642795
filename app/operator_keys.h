#pragma once
// The console's keys that act at once, not at the next key phase: on every
// tick of the clock the keys that have come are collected into the
// type-ahead, so the abort key is seen there while a character, the tune-up
// or the identification is under way (the clock cuts the wait short and the
// senders stop), and the level keys are taken on their way in and change the
// level within the chunk. Installed for the console only.
#include <cstdint>

#include "platform/keyboard.h"
#include "platform/sample_clock.h"

class OperatorKeys final : public platform::TickListener, public platform::KeyTap {
 public:
  // Sets the abort key and puts itself in front of the tap installed now.
  void install(platform::SampleClock& clock);

  void on_tick() override;
  bool take(uint16_t code) override;

 private:
  platform::KeyTap* next_ = nullptr;
};
