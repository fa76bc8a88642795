#include "platform/ptt/deadline_driver.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/signals.h"

namespace ptt {

// What the program's thread and the rig's thread share. The rig's thread
// holds it too, so a call that outlives its deadline finishes on it safely.
struct DeadlineDriver::Shared {
  std::unique_ptr<PttDriver> driver;
  std::mutex mutex;
  std::condition_variable changed;
  Job job = nullptr;
  bool arg = false;
  uint64_t posted = 0;
  uint64_t done = 0;
  bool result = false;
  std::string error;
  bool quit = false;
};

namespace {

std::string seconds(std::chrono::milliseconds ms) {
  const auto n = ms.count();
  return n % 1000 == 0 ? std::to_string(n / 1000) + " s" : std::to_string(n) + " ms";
}

}  // namespace

void DeadlineDriver::serve(std::shared_ptr<Shared> s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    s->changed.wait(lock, [&] { return s->quit || s->posted != s->done; });
    if (s->posted == s->done) return;  // quit, nothing left to do
    const auto job = s->job;
    const bool arg = s->arg;
    lock.unlock();
    std::string error;
    const bool ok = job(*s->driver, arg, error);
    lock.lock();
    s->result = ok;
    s->error = std::move(error);
    s->done = s->posted;
    s->changed.notify_all();
  }
}

DeadlineDriver::DeadlineDriver(std::unique_ptr<PttDriver> driver, std::chrono::milliseconds call_deadline,
                               std::chrono::milliseconds open_deadline)
    : shared_(std::make_shared<Shared>()), call_deadline_(call_deadline), open_deadline_(open_deadline),
      where_(driver->where()) {
  shared_->driver = std::move(driver);
}

DeadlineDriver::~DeadlineDriver() {
  close();
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->quit = true;
  }
  shared_->changed.notify_all();
  // A thread still in a call that missed its deadline is not waited for: it
  // ends with the process, or finishes the call and lets the driver go.
  if (gone()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

bool DeadlineDriver::late_locked() const { return missed_ && shared_->done != shared_->posted; }

bool DeadlineDriver::gone() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return late_locked();
}

bool DeadlineDriver::call(Job job, bool arg, std::chrono::milliseconds deadline, const std::string& what,
                          std::string& error) {
  if (gone()) {
    error = "PTT: " + where_ + " no longer answers (" + what + ")";
    return false;
  }
  if (!worker_.joinable()) {
    // The rig's thread leaves signals to the program's own thread, and its
    // calls are not cut short by them.
    const platform::SignalsBlocked signals_to_main;
    worker_ = std::thread(serve, shared_);
  }
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // A reading posted by ask_ptt() is let finish first (within the deadline);
  // its answer is not asked for any more.
  if (shared_->done != shared_->posted &&
      !shared_->changed.wait_for(lock, deadline, [&] { return shared_->done == shared_->posted; })) {
    missed_ = true;
    error = "PTT: " + where_ + " did not answer within " + seconds(deadline) + " (reading PTT)";
    return false;
  }
  ask_ticket_ = 0;
  // A settling that came back unasked for is over.
  settle_ticket_ = 0;
  shared_->job = job;
  shared_->arg = arg;
  const uint64_t ticket = ++shared_->posted;
  shared_->changed.notify_all();
  if (!shared_->changed.wait_for(lock, deadline, [&] { return shared_->done == ticket; })) {
    missed_ = true;
    error = "PTT: " + where_ + " did not answer within " + seconds(deadline) + " (" + what + ")";
    return false;
  }
  error = shared_->error;
  return shared_->result;
}

bool DeadlineDriver::open(std::string& error) {
  return call([](PttDriver& d, bool, std::string& e) { return d.open(e); }, false, open_deadline_, "opening",
              error);
}

bool DeadlineDriver::set_ptt(bool on, std::string& error) {
  return call([](PttDriver& d, bool key, std::string& e) { return d.set_ptt(key, e); }, on, call_deadline_,
              on ? "PTT on" : "PTT off", error);
}

std::optional<bool> DeadlineDriver::read_ptt(std::string& error) {
  std::optional<bool> keyed;
  struct Read {
    static bool job(PttDriver& d, bool, std::string& e) {
      const std::optional<bool> k = d.read_ptt(e);
      // The answer travels in the result and the error: "1", "0", or why.
      if (k) e = *k ? "1" : "0";
      return k.has_value();
    }
  };
  if (call(Read::job, false, call_deadline_, "reading PTT", error)) {
    keyed = error == "1";
    error.clear();
  }
  return keyed;
}

namespace {

// A reading of the rig's PTT on the rig's thread: the answer travels in the
// result and the error ("1", "0", or why; empty when it cannot tell).
bool read_job(PttDriver& d, bool, std::string& e) {
  const std::optional<bool> k = d.read_ptt(e);
  if (k) e = *k ? "1" : "0";
  return k.has_value() || e.empty();
}

}  // namespace

PttDriver::Answer DeadlineDriver::ask_ptt(std::string& error) {
  error.clear();
  if (!worker_.joinable()) {
    const platform::SignalsBlocked signals_to_main;
    worker_ = std::thread(serve, shared_);
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (ask_ticket_ != 0) {
    if (shared_->done != ask_ticket_) return Answer::kBusy;
    ask_ticket_ = 0;
    if (!shared_->result) {
      error = shared_->error;
      return Answer::kFailed;
    }
    if (shared_->error.empty()) return Answer::kCannotTell;
    return shared_->error == "1" ? Answer::kKeyed : Answer::kUnkeyed;
  }
  if (shared_->done != shared_->posted) return Answer::kBusy;  // a late call or a settling is out
  shared_->job = read_job;
  ask_ticket_ = ++shared_->posted;
  shared_->changed.notify_all();
  return Answer::kBusy;
}

PttDriver::Settling DeadlineDriver::settle(std::string& error) {
  error.clear();
  if (!worker_.joinable()) {
    const platform::SignalsBlocked signals_to_main;
    worker_ = std::thread(serve, shared_);
  }
  std::unique_lock<std::mutex> lock(shared_->mutex);
  ask_ticket_ = 0;  // a reading's answer is not asked for any more
  const auto answer = [&] {
    settle_ticket_ = 0;
    missed_ = false;
    error = shared_->error;
    return shared_->result ? Settling::kUnkeyed : Settling::kFailed;
  };
  if (shared_->done != shared_->posted) return Settling::kBusy;  // still out: the late call or the settling
  if (settle_ticket_ != 0) return answer();
  shared_->job = [](PttDriver& d, bool, std::string& e) { return d.settle(e) == Settling::kUnkeyed; };
  settle_ticket_ = ++shared_->posted;
  // Counted as late until it has come back: a switch meanwhile fails at once.
  missed_ = true;
  shared_->changed.notify_all();
  // A rig that answers does so within a moment.
  if (shared_->changed.wait_for(lock, kSettleGlance, [&] { return shared_->done == settle_ticket_; }))
    return answer();
  return Settling::kBusy;
}

void DeadlineDriver::close() {
  if (gone() || !worker_.joinable()) {
    if (!gone()) shared_->driver->close();  // never opened through the thread
    return;
  }
  std::string ignored;
  (void)call(
      [](PttDriver& d, bool, std::string&) {
        d.close();
        return true;
      },
      false, call_deadline_, "closing", ignored);
}

GuardPlan DeadlineDriver::guard_plan() const {
  // Asked between calls, while the rig's thread waits.
  return gone() ? GuardPlan{} : shared_->driver->guard_plan();
}

}  // namespace ptt
