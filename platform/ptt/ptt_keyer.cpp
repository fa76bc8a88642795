#include "platform/ptt/ptt_keyer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <thread>

#include "platform/delay.h"
#include "platform/signals.h"

namespace ptt {

namespace {

// Samples of the clock's rate in a number of ms, rounded.
uint64_t ms_to_samples(const platform::SampleClock& clock, uint64_t ms) {
  return (ms * clock.rate_hz() + 500) / 1000;
}

// The first retry of a rig of unknown state comes this soon (program time),
// each later one twice as late, up to the longest.
constexpr uint64_t kFirstRetryMs = 1000;
constexpr uint64_t kLongestRetryMs = 4000;
// The rig is asked for its PTT this often (program time), to see that it
// still answers (a rig daemon that died, or came back unkeyed) without
// waiting for the next switch; an answer outstanding longer than a call's
// deadline counts as none.
constexpr uint64_t kCheckEveryMs = 2000;
constexpr uint64_t kCheckDeadlineMs = 2500;

}  // namespace

PttKeyer::PttKeyer(PttDriver& driver, const PttTiming& timing, const platform::SampleClock& clock)
    : driver_(driver), timing_(timing), clock_(clock) {}

double PttKeyer::now_ms() const {
  return static_cast<double>(clock_.samples_rendered()) * 1000.0 / clock_.rate_hz();
}

void PttKeyer::log(const char* event) {
  if (on_switch_) on_switch_();
  if (!log_) return;
  if (std::fprintf(log_, "%.3f %s\n", now_ms(), event) < 0 || std::fflush(log_) != 0) {
    log_error_ = std::strerror(errno);
    log_ = nullptr;
  }
}

void PttKeyer::notice(const std::string& line) {
  if (notices_.empty() || notices_.back() != line) notices_.push_back(line);
}

std::string PttKeyer::take_notice() {
  if (notices_.empty()) return {};
  std::string line = notices_.front();
  notices_.erase(notices_.begin());
  return line;
}

void PttKeyer::wait_real_time(int ms) {
  using std::chrono::steady_clock;
  const auto until = steady_clock::now() + std::chrono::milliseconds(ms);
  while (platform::stop_requested() == 0) {
    driver_.alive();
    const auto now = steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
  }
}

void PttKeyer::key_in_real_time() {
  std::string error;
  if (!driver_.set_ptt(true, error)) {
    fail(error);
    return;
  }
  keyed_ = true;
  keyed_at_ = clock_.samples_rendered();
  log("on");
  wait_real_time(timing_.lead_ms);
}

void PttKeyer::begin_signal() {
  in_signal_ = true;
  rekey_now_ = false;
  if (keyed_ || failed_ || released_ || !card_playing_ || timed_out_) return;
  if (std::exchange(rekey_, false)) {
    // Let go behind the keyer's back within the hang: program time goes on
    // as if it had stayed keyed.
    key_in_real_time();
    return;
  }
  std::string error;
  if (!driver_.set_ptt(true, error)) {
    fail(error);
    return;
  }
  keyed_ = true;
  keyed_at_ = clock_.samples_rendered();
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
  // Let go within the signal and not keyed again yet: within the hang, the
  // next signal keys in real time.
  if (std::exchange(rekey_now_, false)) rekey_ = true;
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
  if (released_) return;
  if (failed_) try_settling(true);
  if (std::exchange(rekey_now_, false) && in_signal_ && !keyed_ && card_playing_ && !failed_ && !timed_out_)
    key_in_real_time();
  if (!failed_) check_rig();
  const uint64_t now = clock_.samples_rendered();
  if (rekey_ && !in_signal_ && now >= off_at_) rekey_ = false;  // the hang ran out as it would have
  if (keyed_ && !in_signal_ && now >= off_at_) {
    unkey();
  } else if (keyed_ && !card_playing_ && now >= card_off_at_) {
    unkey();
    card_let_go_ = true;
    notice("PTT off: the sound card has gone; keyed again with the lead when it is back");
  } else if (keyed_ && timing_.timeout_ms > 0 &&
             now - keyed_at_ >= ms_to_samples(clock_, static_cast<uint64_t>(timing_.timeout_ms))) {
    unkey();
    timed_out_ = true;
    char minutes[32];
    std::snprintf(minutes, sizeof minutes, "%g", static_cast<double>(timing_.timeout_ms) / 60000.0);
    notice(std::string("PTT off: keyed for ") + minutes + " min without a break (--ptt-timeout); the rest is held");
  }
}

void PttKeyer::let_go(const std::string& line, bool unkey_first) {
  if (!line.empty()) notice(line);
  if (!keyed_ || released_) return;
  if (unkey_first) {
    unkey();
    if (failed_) return;
  } else {
    keyed_ = false;
    log("off");
  }
  // Keyed again on the next tick, once what happened has been said.
  if (in_signal_) {
    rekey_now_ = true;
  } else {
    rekey_ = true;
  }
}

void PttKeyer::set_card_playing(bool playing) {
  if (playing == card_playing_) return;
  card_playing_ = playing;
  if (!playing) {
    // The tail still passes before the rig is let go.
    card_off_at_ = clock_.samples_rendered() + ms_to_samples(clock_, static_cast<uint64_t>(timing_.tail_ms));
    return;
  }
  if (!std::exchange(card_let_go_, false) || released_) return;
  notice("PTT: the sound card is back; keyed again with the lead");
  if (in_signal_ && !keyed_ && !failed_ && !timed_out_) key_in_real_time();
}

void PttKeyer::check_rig() {
  const uint64_t now = clock_.samples_rendered();
  if (now < next_check_) return;
  std::string error;
  const PttDriver::Answer a = driver_.ask_ptt(error);
  if (a == PttDriver::Answer::kBusy) {
    if (check_asked_at_ == 0) check_asked_at_ = std::max<uint64_t>(now, 1);
    if (now - check_asked_at_ >= ms_to_samples(clock_, kCheckDeadlineMs))
      fail("PTT: " + driver_.where() + " did not answer within 2.5 s (reading PTT)");
    return;
  }
  check_asked_at_ = 0;
  next_check_ = now + ms_to_samples(clock_, kCheckEveryMs);
  if (a == PttDriver::Answer::kFailed) {
    fail(error);
  } else if (a == PttDriver::Answer::kKeyed && !keyed_) {
    fail("PTT: " + driver_.where() + " reads keyed though it was let go");
  } else if (a == PttDriver::Answer::kUnkeyed && keyed_) {
    // A daemon started anew, say: the signal would go out unkeyed.
    fail("PTT: " + driver_.where() + " reads unkeyed though it was keyed");
  } else {
    return;
  }
  // Settled at once: the signal under way is keyed again on the next tick.
  if (in_signal_) rekey_now_ = true;
}

void PttKeyer::try_settling(bool may_key) {
  const uint64_t now = clock_.samples_rendered();
  if (now < next_settle_) return;
  std::string error;
  switch (driver_.settle(error)) {
    case PttDriver::Settling::kBusy:
      return;
    case PttDriver::Settling::kUnkeyed:
      failed_ = false;
      settle_backoff_ms_ = 0;
      check_asked_at_ = 0;
      next_check_ = now + ms_to_samples(clock_, kCheckEveryMs);
      if (released_) return;
      notice("PTT: " + driver_.where() + " answers again and reads unkeyed; keying goes on");
      if (may_key && in_signal_ && card_playing_ && !timed_out_) key_in_real_time();
      return;
    case PttDriver::Settling::kFailed:
      settle_backoff_ms_ = std::clamp<uint64_t>(settle_backoff_ms_ * 2, kFirstRetryMs, kLongestRetryMs);
      next_settle_ = now + ms_to_samples(clock_, settle_backoff_ms_);
      return;
  }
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
  if (!failed_ && !released_)
    notice(message + "; the transmitter may be keyed: asking it to let go, keying nothing");
  failed_ = true;
  log("fail");
  keyed_ = false;
  // Whether the rig took the last command is not known: it is asked to let
  // go at once, and again on the ticks until it confirms.
  next_settle_ = 0;
  settle_backoff_ms_ = 0;
  // Not keyed again from here: the signal under way goes on unkeyed.
  try_settling(false);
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
  if (!std::exchange(paused_keyed_, false) || failed_ || released_ || timed_out_ || !card_playing_) return 0;
  std::string error;
  if (!driver_.set_ptt(true, error)) {
    fail(error);
    return 0;
  }
  keyed_ = true;
  keyed_at_ = clock_.samples_rendered();
  log("on");
  return timing_.lead_ms;
}

void PttKeyer::release() {
  if (released_) return;
  released_ = true;
  if (keyed_) unkey();
  // A rig of unknown state is given a call's deadline more to answer and let go.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (failed_) {
    next_settle_ = 0;
    std::string error;
    const PttDriver::Settling s = driver_.settle(error);
    if (s == PttDriver::Settling::kUnkeyed) failed_ = false;
    if (s != PttDriver::Settling::kBusy || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  driver_.close();
}

}  // namespace ptt
