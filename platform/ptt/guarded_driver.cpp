#include "platform/ptt/guarded_driver.h"

#include <utility>

namespace ptt {

namespace {

constexpr auto kBeatEvery = std::chrono::milliseconds(100);

}  // namespace

GuardedDriver::GuardedDriver(std::unique_ptr<PttDriver> driver, std::string program, int watchdog_ms)
    : driver_(std::move(driver)), program_(std::move(program)) {
  guard_.set_watchdog_ms(watchdog_ms);
}

GuardedDriver::~GuardedDriver() { close(); }

bool GuardedDriver::start_guard(std::string& error) {
  std::string why;
  if (guard_.start(driver_->guard_plan(), program_, why)) return true;
  error = "PTT: " + driver_->where() + ": " + why;
  return false;
}

bool GuardedDriver::restart_guard(std::string& error) {
  if (!guarded_ || guard_.running()) return true;
  return start_guard(error);
}

bool GuardedDriver::open(std::string& error) {
  close();
  if (!driver_->open(error)) return false;
  guarded_ = driver_->guard_plan().kind != GuardPlan::Kind::kNone;
  if (!guarded_) return true;
  if (!start_guard(error)) {
    driver_->close();
    return false;
  }
  return true;
}

bool GuardedDriver::set_ptt(bool on, std::string& error) {
  // Never keyed without a guard: one that has ended is started anew first.
  if (on && guarded_ && !guard_.running()) {
    if (!start_guard(error)) {
      error += " (the rig is not keyed without it)";
      return false;
    }
  }
  // Told before keying and after an unkey that worked: between the two the
  // guard takes the rig for keyed.
  if (on) guard_.keying(true);
  asked_guard_ = false;
  const bool ok = driver_->set_ptt(on, error);
  if (!on && ok) guard_.keying(false);
  return ok;
}

PttDriver::Settling GuardedDriver::settle(std::string& error) {
  if (!asked_guard_) {
    guard_.unkey_when_it_answers();
    asked_guard_ = true;
  }
  const Settling s = driver_->settle(error);
  if (s == Settling::kUnkeyed) {
    guard_.keying(false);
    asked_guard_ = false;
  }
  return s;
}

void GuardedDriver::alive() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_beat_ < kBeatEvery) return;
  guard_.beat();
  last_beat_ = now;
}

PttGuard::News GuardedDriver::tend() {
  alive();
  return guard_.look();
}

void GuardedDriver::close() {
  driver_->close();
  // An unkey that failed left the last word "keyed": the guard tries too.
  guard_.stop();
}

}  // namespace ptt
