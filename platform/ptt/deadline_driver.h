#pragma once
// A deadline on every call to the rig. The driver's calls run on a thread of
// their own; a call that has not returned by its deadline (a rig daemon that
// froze, a cable that hangs) fails with "did not answer within 1 s", and the
// rig counts as gone from then on: later calls fail at once, and the thread
// is left to finish on its own. Switching waits 1 s at most, so a stop or an
// end never waits longer than that for the rig; opening may take 5 s, which
// a rig reached over a slow serial line can need.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/ptt/ptt_driver.h"

namespace ptt {

class DeadlineDriver final : public PttDriver {
 public:
  static constexpr std::chrono::milliseconds kCallDeadline{1000};
  static constexpr std::chrono::milliseconds kOpenDeadline{5000};

  explicit DeadlineDriver(std::unique_ptr<PttDriver> driver,
                          std::chrono::milliseconds call_deadline = kCallDeadline,
                          std::chrono::milliseconds open_deadline = kOpenDeadline);
  ~DeadlineDriver() override;
  DeadlineDriver(const DeadlineDriver&) = delete;
  DeadlineDriver& operator=(const DeadlineDriver&) = delete;

  bool open(std::string& error) override;
  bool set_ptt(bool on, std::string& error) override;
  void close() override;
  std::string where() const override { return where_; }
  GuardPlan guard_plan() const override;

  // True once a call has missed its deadline.
  bool gone() const { return gone_; }

 private:
  struct Shared;
  using Job = bool (*)(PttDriver&, bool, std::string&);

  // The rig's thread: runs each call posted, one at a time, until told to quit.
  static void serve(std::shared_ptr<Shared> shared);
  bool call(Job job, bool arg, std::chrono::milliseconds deadline, const std::string& what,
            std::string& error);

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  std::chrono::milliseconds call_deadline_;
  std::chrono::milliseconds open_deadline_;
  std::string where_;
  bool gone_ = false;
};

}  // namespace ptt
