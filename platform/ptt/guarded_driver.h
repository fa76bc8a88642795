#pragma once
// A driver with its guard (ptt_guard.h): once the rig is open, the guard is
// started from the driver's plan, told of every keying, and ended when the
// rig is let go. A driver that needs no guard is passed through as it is. A
// guard that cannot be started counts as a rig that cannot be reached: the
// run goes on without keying rather than key a rig that a killed program
// would leave keyed.
#include <memory>
#include <string>

#include "platform/ptt/ptt_driver.h"
#include "platform/ptt/ptt_guard.h"

namespace ptt {

class GuardedDriver final : public PttDriver {
 public:
  // program: the executable the guard is started from.
  explicit GuardedDriver(std::unique_ptr<PttDriver> driver, std::string program = kOwnExecutable);
  ~GuardedDriver() override;
  GuardedDriver(const GuardedDriver&) = delete;
  GuardedDriver& operator=(const GuardedDriver&) = delete;

  bool open(std::string& error) override;
  bool set_ptt(bool on, std::string& error) override;
  void close() override;
  std::string where() const override { return driver_->where(); }
  GuardPlan guard_plan() const override { return driver_->guard_plan(); }

  const PttGuard& guard() const { return guard_; }

 private:
  std::unique_ptr<PttDriver> driver_;
  std::string program_;
  PttGuard guard_;
};

}  // namespace ptt
