#pragma once
// A driver with its guard (ptt_guard.h): once the rig is open, the guard is
// started from the driver's plan, told of every keying and that the program
// is alive, and ended when the rig is let go. A driver that needs no guard is
// passed through as it is. A guard that cannot be started counts as a rig
// that cannot be reached: the run goes on without keying rather than key a
// rig that a killed program would leave keyed. One that has ended while the
// program runs is started anew before the rig is keyed again.
#include <chrono>
#include <memory>
#include <string>

#include "platform/ptt/ptt_driver.h"
#include "platform/ptt/ptt_guard.h"

namespace ptt {

class GuardedDriver final : public PttDriver {
 public:
  // program: the executable the guard is started from; watchdog_ms: how
  // long the guard waits for a sign of life while keyed (0: for ever).
  explicit GuardedDriver(std::unique_ptr<PttDriver> driver, std::string program = kOwnExecutable,
                         int watchdog_ms = 0);
  ~GuardedDriver() override;
  GuardedDriver(const GuardedDriver&) = delete;
  GuardedDriver& operator=(const GuardedDriver&) = delete;

  bool open(std::string& error) override;
  bool set_ptt(bool on, std::string& error) override;
  void close() override;
  std::string where() const override { return driver_->where(); }
  GuardPlan guard_plan() const override { return driver_->guard_plan(); }
  std::optional<bool> read_ptt(std::string& error) override { return driver_->read_ptt(error); }
  Answer ask_ptt(std::string& error) override { return driver_->ask_ptt(error); }
  // The guard is asked to unkey too, and told once the rig has let go.
  Settling settle(std::string& error) override;
  // Tells the guard that the program is alive, at most every 100 ms of real time.
  void alive() override;

  // The program's loop turns: tells the guard so (as alive()) and looks at
  // what the guard has done.
  PttGuard::News tend();

  // Starts a new guard in place of one that has ended; false (why in error)
  // when none can be started.
  bool restart_guard(std::string& error);

  const PttGuard& guard() const { return guard_; }

 private:
  bool start_guard(std::string& error);

  std::unique_ptr<PttDriver> driver_;
  std::string program_;
  PttGuard guard_;
  bool guarded_ = false;  // the plan asks for a guard
  bool asked_guard_ = false;
  std::chrono::steady_clock::time_point last_beat_{};
};

}  // namespace ptt
