#pragma once
// What stops the repeating CQ from outside the console loop: any key, as it
// comes (taken in front of every other taker of keys, and passed on), and a
// decoded line that holds our call sign as a word of its own and began
// after the listening did, so that our own call heard back (a receiver that
// hears the transmitter) does not count.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/keyboard.h"
#include "platform/sample_clock.h"
#include "receive/tape/decoder_sink.h"

// Whether `text` holds `call` (capitals or not) with no letter or digit on
// either side; "X" and an empty call hold nothing.
bool names_call(const std::string& text, const std::string& call);

// Whether a line that began at `since_s` or later (as the lines' times count)
// names our call.
bool reply_heard(const std::deque<receive::RxLine>& lines, double since_s, const std::string& call);

class CqRepeatWatch final : public platform::TickListener, public platform::KeyTap {
 public:
  // Puts itself in front of the key tap installed now and on the clock.
  // `lines` gives the decoded lines, their times in UTC (nullptr: nothing is
  // decoded).
  void install(platform::SampleClock& clock, std::function<std::deque<receive::RxLine>()> lines);

  void on_tick() override;
  bool take(uint16_t code) override;

 private:
  static constexpr uint64_t kLookMs = 250;

  platform::KeyTap* next_ = nullptr;
  uint64_t next_look_ms_ = 0;
  std::function<std::deque<receive::RxLine>()> lines_;
  bool listening_ = false;
  double listening_since_s_ = 0;
};
