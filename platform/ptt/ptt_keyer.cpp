#include "platform/ptt/ptt_keyer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/delay.h"

namespace ptt {

namespace {

// Samples of the clock's rate in a number of ms, rounded.
uint64_t ms_to_samples(const platform::SampleClock& clock, uint64_t ms) {
  return (ms * clock.rate_hz() + 500) / 1000;
}

}  // namespace

PttKeyer::PttKeyer(PttDriver& driver, const PttTiming& timing, const platform::SampleClock& clock)
    : driver_(driver), timing_(timing), clock_(clock) {}

double PttKeyer::now_ms() const {
  return static_cast<double>(clock_.samples_rendered()) * 1000.0 / clock_.rate_hz();
}

void PttKeyer::log(const char* event) {
  if (!log_) return;
  if (std::fprintf(log_, "%.3f %s\n", now_ms(), event) < 0 || std::fflush(log_) != 0) {
    log_error_ = std::strerror(errno);
    log_ = nullptr;
  }
}

void PttKeyer::begin_signal() {
  in_signal_ = true;
  if (keyed_ || failed_ || released_) return;
  std::string error;
  if (!driver_.set_ptt(true, error)) {
    fail(error);
    return;
  }
  keyed_ = true;
  log("on");
  // The transmitter needs the lead to switch over before the first tone.
  int lead_ms = timing_.lead_ms;
  while (lead_ms > 0) {
    const int step = std::min<int>(lead_ms, platform::kMaxDelayStepMs);
    platform::delay(static_cast<uint16_t>(step));
    lead_ms -= step;
  }
}

void PttKeyer::end_signal() {
  in_signal_ = false;
  last_end_ = clock_.samples_rendered();
  // The hang covers pauses between characters; the release guard, the queued
  // audio and the tail follow the last signal in any case.
  const int quiet_ms = std::max(timing_.hang_ms, kReleaseMs);
  off_at_ = last_end_ + ms_to_samples(clock_, static_cast<uint64_t>(quiet_ms + timing_.latency_ms + timing_.tail_ms));
}

void PttKeyer::abort_signal() {
  if (in_signal_) end_signal();
  const uint64_t off = last_end_ + ms_to_samples(clock_, static_cast<uint64_t>(kReleaseMs + timing_.latency_ms + timing_.tail_ms));
  off_at_ = std::min(off_at_, off);
}

void PttKeyer::on_tick() {
  if (keyed_ && !in_signal_ && clock_.samples_rendered() >= off_at_) unkey();
}

void PttKeyer::unkey() {
  std::string error;
  const bool ok = driver_.set_ptt(false, error);
  keyed_ = false;
  log("off");
  if (!ok) fail(error);
}

void PttKeyer::fail(const std::string& message) {
  if (failure_.empty()) {
    failure_ = message;
    failed_at_release_ = released_;
  }
  failed_ = true;
  log("fail");
  // Whether the rig took the last command is not known: ask it once more to
  // let go (release() asks again at the end).
  std::string ignored;
  (void)driver_.set_ptt(false, ignored);
  keyed_ = false;
}

void PttKeyer::wind_down() {
  if (!keyed_ || in_signal_) return;
  const uint64_t until = last_end_ + ms_to_samples(clock_, static_cast<uint64_t>(kReleaseMs + timing_.tail_ms));
  while (clock_.samples_rendered() < until) {
    const uint64_t left = until - clock_.samples_rendered();
    const uint64_t ms = std::max<uint64_t>(1, left * 1000 / clock_.rate_hz());
    platform::delay(static_cast<uint16_t>(std::min<uint64_t>(ms, platform::kMaxDelayStepMs)));
  }
}

void PttKeyer::pause() {
  paused_keyed_ = keyed_;
  if (keyed_) unkey();
}

int PttKeyer::resume() {
  if (!std::exchange(paused_keyed_, false) || failed_ || released_) return 0;
  std::string error;
  if (!driver_.set_ptt(true, error)) {
    fail(error);
    return 0;
  }
  keyed_ = true;
  log("on");
  return timing_.lead_ms;
}

void PttKeyer::release() {
  if (released_) return;
  released_ = true;
  if (keyed_) {
    unkey();
  } else if (failed_) {
    std::string ignored;
    (void)driver_.set_ptt(false, ignored);
  }
  driver_.close();
}

}  // namespace ptt
