#include "platform/ptt/guarded_driver.h"

#include <utility>

namespace ptt {

GuardedDriver::GuardedDriver(std::unique_ptr<PttDriver> driver, std::string program)
    : driver_(std::move(driver)), program_(std::move(program)) {}

GuardedDriver::~GuardedDriver() { close(); }

bool GuardedDriver::open(std::string& error) {
  close();
  if (!driver_->open(error)) return false;
  const GuardPlan plan = driver_->guard_plan();
  if (plan.kind == GuardPlan::Kind::kNone) return true;
  std::string why;
  if (!guard_.start(plan, program_, why)) {
    driver_->close();
    error = "PTT: " + driver_->where() + ": " + why;
    return false;
  }
  return true;
}

bool GuardedDriver::set_ptt(bool on, std::string& error) {
  // Told before keying and after an unkey that worked: between the two the
  // guard takes the rig for keyed.
  if (on) guard_.keying(true);
  const bool ok = driver_->set_ptt(on, error);
  if (!on && ok) guard_.keying(false);
  return ok;
}

void GuardedDriver::close() {
  driver_->close();
  // An unkey that failed left the last word "keyed": the guard tries too.
  guard_.stop();
}

}  // namespace ptt
