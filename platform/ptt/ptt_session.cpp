/*
 * Connects the console's signal calls, the clock's ticks and the pause hook to one keyer and its
 * driver for a run. start_ptt() builds and registers the chain; signals and ticks then pass
 * through the session, which leaves the keyer alone when the rig was not reached. The functions at
 * the end share the file-level session and log with the cleanup.
 */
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
// dies keyed.
std::unique_ptr<PttDriver> make_driver(const PttSettings& s) {
  std::unique_ptr<PttDriver> driver = make_ptt_driver(s);
  if (!driver) return nullptr;
  // Wrapped from the inside out: the deadline sits directly around the real driver, the guard
  // around both.
  return std::make_unique<GuardedDriver>(std::make_unique<DeadlineDriver>(std::move(driver)));
}

// The keyer between the console and the rig, with the mark kept up to date
// on every tick (a redraw takes the mark away; the next tick brings it back).
// A stop of the program lets the rig go; continuing keys it again.
class PttSession final : public platform::Transmitter, public platform::TickListener, public platform::PauseHook {
 public:
  PttSession(std::unique_ptr<PttDriver> driver, const PttTiming& timing, const platform::SampleClock& clock,
             bool reachable)
      : driver_(std::move(driver)), keyer_(*driver_, timing, clock), reachable_(reachable),
        mark_(platform::screen()) {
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
  void on_tick() override {
    // The keyer goes first, so that a tick that unkeys the rig also changes the mark.
    if (reachable_) keyer_.on_tick();
    update_mark();
  }

  void before_pause() override {
    if (reachable_) keyer_.pause();
    update_mark();
  }
  int after_pause() override {
    const int lead_ms = reachable_ ? keyer_.resume() : 0;
    update_mark();
    return lead_ms;
  }

  void wind_down() {
    if (reachable_) keyer_.wind_down();
  }
  void stop() {
    // Runs for an unreached rig too: nothing is switched then, but the driver is still closed.
    keyer_.release();
    update_mark();
  }
  void set_log(std::FILE* log) { keyer_.set_log(log); }
  const std::string& failure() const { return keyer_.failure(); }
  bool failed_at_release() const { return keyer_.failed_at_release(); }
  const std::string& log_error() const { return keyer_.log_error(); }

 private:
  void update_mark() {
    mark_.update(!reachable_ || keyer_.failed() ? MarkState::kFailed
                 : keyer_.keyed()               ? MarkState::kKeyed
                                                : MarkState::kOff);
  }

  // Declared before keyer_, which keeps a reference to it: built first, destroyed last.
  std::unique_ptr<PttDriver> driver_;
  PttKeyer keyer_;
  bool reachable_;
  TxMark mark_;
};

std::unique_ptr<PttSession> session;
std::FILE* event_log = nullptr;
std::string log_path;
std::string log_close_error;  // the system's reason closing the log failed
bool failure_told = false;

void ptt_cleanup() {
  // Comes first because the release may still log a line or fail; after it the keyer writes
  // nothing more, so the log can be closed below.
  stop_ptt();
  if (session && !failure_told && !session->failure().empty()) {
    failure_told = true;
    // The rig may not have taken the last command: say so plainly.
    std::fprintf(stderr, "mthell: %s%s (check that the transmitter is not left keyed)\n",
                 session->failure().c_str(),
                 session->failed_at_release() ? "" : "; the run went on without keying from then on");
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
    // Opened before the driver reaches for the rig, so a bad path ends the start with the rig
    // untouched. An older log is overwritten.
    event_log = std::fopen(s.log_path.c_str(), "w");
    if (!event_log) {
      error = "cannot write " + s.log_path + ": " + std::strerror(errno);
      return false;
    }
  }
  std::unique_ptr<PttDriver> driver = make_driver(s);
  const bool reachable = driver->open(warning);
  // With the default times the rig is let go max(1000, 300) + 200 = 1200 ms plus the latency after
  // a signal ends, or 300 + 200 = 500 ms plus the latency after an abort.
  const PttTiming timing{s.lead_ms, s.tail_ms, s.hang_ms, s.latency_ms};
  session = std::make_unique<PttSession>(std::move(driver), timing, clock, reachable);
  session->set_log(event_log);
  // An unreached rig is not installed as transmitter, but the session still gets the ticks that
  // keep the failure mark on the screen.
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

}  // namespace ptt
