#pragma once
// A PTT driver that records each switch with the clock's sample count, and
// fails on request; one that does not answer (gone) fails every call,
// opening too, until it answers again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ptt/ptt_driver.h"
#include "platform/sample_clock.h"

namespace ptt_test {

struct Switch {
  bool on;
  uint64_t at_samples;
};

class FakeDriver final : public ptt::PttDriver {
 public:
  explicit FakeDriver(const platform::SampleClock& clock) : clock_(clock) {}

  bool open(std::string& error) override {
    ++opens;
    if (gone) error = "rig gone";
    if (!gone) keyed = false;
    return !gone;
  }
  bool set_ptt(bool on, std::string& error) override {
    calls.push_back({on, clock_.samples_rendered()});
    if (gone) {
      error = "rig gone";
      return false;
    }
    if ((on && fail_on) || (!on && fail_off)) {
      error = on ? "rig refused on" : "rig refused off";
      return false;
    }
    keyed = on;
    return true;
  }
  void close() override { ++closes; }
  // What the rig reads back, when it can tell: its own state, or what
  // `reads` makes it say.
  std::optional<bool> read_ptt(std::string& error) override {
    error.clear();
    if (!can_read) return std::nullopt;
    if (gone) {
      error = "rig gone";
      return std::nullopt;
    }
    return reads ? *reads : keyed;
  }

  std::vector<Switch> calls;
  bool keyed = false;
  bool fail_on = false;
  bool fail_off = false;
  bool gone = false;
  bool can_read = false;
  std::optional<bool> reads;
  int closes = 0;
  int opens = 0;

 private:
  const platform::SampleClock& clock_;
};

}  // namespace ptt_test
