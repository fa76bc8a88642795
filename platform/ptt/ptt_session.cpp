#include "platform/ptt/ptt_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ptt/deadline_driver.h"
#include "platform/ptt/guarded_driver.h"
#include "platform/ptt/ptt_drivers.h"
#include "platform/ptt/ptt_keyer.h"
#include "platform/ptt/tx_mark.h"
#include "platform/shutdown.h"
#include "platform/stop_watcher.h"
#include "platform/text_screen.h"
#include "platform/transmitter.h"

namespace ptt {
namespace {

// Every call to the rig with its deadline, and a guard for a program that
// dies keyed or stops turning.
std::unique_ptr<GuardedDriver> make_driver(const PttSettings& s) {
  std::unique_ptr<PttDriver> driver = make_ptt_driver(s);
  if (!driver) return nullptr;
  return std::make_unique<GuardedDriver>(std::make_unique<DeadlineDriver>(std::move(driver)), kOwnExecutable,
                                         s.watchdog_ms);
}

std::string seconds_text(int ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
  return buf;
}

// The keyer between the console and the rig, with the mark kept up to date
// on every tick (a redraw takes the mark away; the next tick brings it back).
// A stop of the program lets the rig go; continuing keys it again.
class PttSession final : public platform::Transmitter, public platform::TickListener, public platform::PauseHook {
 public:
  PttSession(std::unique_ptr<GuardedDriver> driver, const PttTiming& timing, const platform::SampleClock& clock,
             bool reachable, int watchdog_ms)
      : driver_(std::move(driver)), keyer_(*driver_, timing, clock), reachable_(reachable),
        watchdog_ms_(watchdog_ms), mark_(platform::screen()) {
    // The mark follows each switch at once: an end at any tick after the
    // rig was keyed leaves "TX" on the last screen.
    keyer_.set_switch_hook([this] { update_mark(); });
    update_mark();
  }
  ~PttSession() override { keyer_.release(); }

  void begin_signal() override {
    if (!reachable_) return;
    keyer_.begin_signal();
    update_mark();
  }
  void end_signal() override {
    if (reachable_) keyer_.end_signal();
  }
  void abort_signal() override {
    if (reachable_) keyer_.abort_signal();
  }
  bool held() const override { return reachable_ && keyer_.timed_out(); }
  void go_on() override { keyer_.go_on(); }
  void on_tick() override {
    if (reachable_) {
      // The keyer first: what the guard did is said on this tick, and acted
      // on (keyed again) on the next.
      if (card_playing_) keyer_.set_card_playing(card_playing_());
      keyer_.on_tick();
      if (keyer_.keyed()) let_go_by_guard_ = false;
      switch (driver_->tend()) {
        case PttGuard::News::kNone:
          break;
        case PttGuard::News::kLetGo:
          let_go_by_guard_ = true;
          // One row: the console's bottom row has 80 columns.
          keyer_.let_go("PTT: the guard unkeyed the rig: the program stood still for " + seconds_text(watchdog_ms_));
          break;
        case PttGuard::News::kGone: {
          // Unkeyed first, then a new guard started, before the rig is
          // keyed again (on the next tick, within a signal).
          keyer_.let_go("", true);
          std::string why;
          if (driver_->restart_guard(why)) {
            keyer_.let_go("PTT: the PTT guard has ended: rig unkeyed, a new guard watches over it");
          } else {
            if (why.rfind("PTT: ", 0) == 0) why.erase(0, 5);
            keyer_.let_go("PTT: the PTT guard has ended and no new one can be started (" + why +
                          "): the rig was unkeyed, and the run goes on without keying it");
            // As a rig that cannot be reached at the start: nothing is keyed.
            reachable_ = false;
            guard_refused_ = true;
          }
          break;
        }
      }
    }
    update_mark();
  }

  void before_pause() override {
    if (reachable_) keyer_.pause();
    update_mark();
  }
  int after_pause() override {
    const int lead_ms = reachable_ ? keyer_.resume() : 0;
    update_mark();
    // The lead passes here, telling the guard meanwhile that the program lives.
    keyer_.wait_real_time(lead_ms);
    return 0;
  }

  void wind_down() {
    if (reachable_) keyer_.wind_down();
  }
  void stop() {
    keyer_.release();
    update_mark();
  }
  void set_log(std::FILE* log) { keyer_.set_log(log); }
  void watch_card(std::function<bool()> playing) { card_playing_ = std::move(playing); }
  std::string take_notice() { return keyer_.take_notice(); }
  std::string state() const {
    if (!reachable_) return guard_refused_ ? "no guard" : "";
    if (keyer_.failed()) return "lost";
    if (keyer_.timed_out()) return "held";
    if (let_go_by_guard_) return "let go";
    return "";
  }
  bool left_unsure() const { return reachable_ && keyer_.left_unsure(); }
  bool keyed() const { return reachable_ && keyer_.keyed(); }
  const std::string& failure() const { return keyer_.failure(); }
  bool failed_at_release() const { return keyer_.failed_at_release(); }
  const std::string& log_error() const { return keyer_.log_error(); }

 private:
  void update_mark() {
    mark_.update(!reachable_ || keyer_.failed() ? MarkState::kFailed
                 : keyer_.keyed()               ? MarkState::kKeyed
                                                : MarkState::kOff);
  }

  std::unique_ptr<GuardedDriver> driver_;
  PttKeyer keyer_;
  bool reachable_;
  int watchdog_ms_;
  bool let_go_by_guard_ = false;
  bool guard_refused_ = false;  // the guard ended and none could be started
  std::function<bool()> card_playing_;
  TxMark mark_;
};

std::unique_ptr<PttSession> session;
std::FILE* event_log = nullptr;
std::string log_path;
std::string log_close_error;  // the system's reason closing the log failed
bool failure_told = false;

void ptt_cleanup() {
  stop_ptt();
  if (session && !failure_told && session->left_unsure()) {
    failure_told = true;
    // The rig may not have taken the last command: say so plainly.
    std::fprintf(stderr, "mthell: %s; the rig did not confirm PTT off (check that the transmitter is not left keyed)\n",
                 session->failure().c_str());
  }
  if (event_log) {
    if (std::fclose(event_log) != 0) log_close_error = std::strerror(errno);
    event_log = nullptr;
  }
}

}  // namespace

bool start_ptt(const PttSettings& s, platform::SampleClock& clock, std::string& error, std::string& warning) {
  if (s.method == PttMethod::kNone) return true;
  if (!s.log_path.empty()) {
    log_path = s.log_path;
    event_log = std::fopen(s.log_path.c_str(), "w");
    if (!event_log) {
      error = "cannot write " + s.log_path + ": " + std::strerror(errno);
      return false;
    }
  }
  std::unique_ptr<GuardedDriver> driver = make_driver(s);
  const bool reachable = driver->open(warning);
  const PttTiming timing{s.lead_ms, s.tail_ms, s.hang_ms, s.latency_ms,
                         static_cast<int64_t>(s.timeout_min * 60000.0 + 0.5)};
  session = std::make_unique<PttSession>(std::move(driver), timing, clock, reachable, s.watchdog_ms);
  session->set_log(event_log);
  if (reachable) platform::install_transmitter(session.get());
  clock.add_listener(session.get());
  platform::add_pause_hook(session.get());
  platform::register_cleanup(ptt_cleanup);
  return true;
}

bool ptt_in_use() { return session != nullptr; }

std::string log_failure() {
  // The keyer's write error wins over the close error, which is known only once the cleanup has
  // run.
  const std::string cause = session && !session->log_error().empty() ? session->log_error() : log_close_error;
  return cause.empty() ? std::string() : "cannot write " + log_path + ": " + cause;
}

void wind_down_ptt() {
  if (session) session->wind_down();
}

void stop_ptt() {
  if (session) session->stop();
}

void watch_sound_card(std::function<bool()> playing) {
  if (session) session->watch_card(std::move(playing));
}

std::string take_ptt_notice() { return session ? session->take_notice() : std::string(); }

std::string keying_state() { return session ? session->state() : std::string(); }

bool ptt_left_unsure() { return session && session->left_unsure(); }

bool ptt_keyed() { return session && session->keyed(); }

}  // namespace ptt
