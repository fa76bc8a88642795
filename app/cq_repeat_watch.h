#pragma once
// What stops the repeating CQ from outside the console loop: any key, as it
// comes (taken in front of every other taker of keys, and passed on), and a
// decoded line that holds our call sign as a word of its own and began
// while we listened, so that our own call heard back (a receiver that hears
// the transmitter) does not count. The lines are looked at for as long as
// the repeating goes on, calls included.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/sample_clock.h"
#include "receive/tape/decoder_sink.h"

// Whether `text` holds `call` (capitals or not) with no letter or digit on
// either side; "X" and an empty call hold nothing.
bool names_call(const std::string& text, const std::string& call);

// A stretch of listening between two calls, as the lines' times count;
// `until_s` is infinite while it lasts.
struct ListenWindow {
  double since_s = 0;
  double until_s = 0;
};

// Whether a line that began inside one of `windows` names our call. A reply
// begun while we listened counts even when its call sign is read only after
// the next call has started: at the slow settings the decided text trails
// the signal by many seconds.
bool reply_heard(const std::deque<receive::RxLine>& lines, const std::vector<ListenWindow>& windows,
                 const std::string& call);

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
  std::vector<ListenWindow> windows_;  // since the repeating began
};
