#pragma once
// A deadline on every call to the rig. The driver's calls run on a thread of
// their own; a call that has not returned by its deadline (a rig daemon that
// froze, a cable that hangs) fails with "did not answer within 1 s", and the
// rig counts as gone while that call is still out: later calls fail at once.
// Once it has come back (the daemon answers again, and may just have carried
// out the late "on"), settle() asks the rig to let go and to confirm it,
// without ever waiting for a rig that does not answer. Switching waits 1 s
// at most, so a stop or an end never waits longer than that for the rig;
// opening may take 5 s, which a rig reached over a slow serial line can need.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/ptt/ptt_driver.h"

namespace ptt {

class DeadlineDriver final : public PttDriver {
 public:
  static constexpr std::chrono::milliseconds kCallDeadline{1000};
  static constexpr std::chrono::milliseconds kOpenDeadline{5000};
  // How long settle() waits for an answer before it returns kBusy.
  static constexpr std::chrono::milliseconds kSettleGlance{100};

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
  std::optional<bool> read_ptt(std::string& error) override;
  // Posts the settling on the rig's thread and returns kBusy until it has
  // an answer (a rig that answers at once answers within this call); a call
  // still out past its deadline is waited for first.
  Settling settle(std::string& error) override;
  // Posts a reading of the rig's PTT and returns kBusy until it has come back.
  Answer ask_ptt(std::string& error) override;

  // True while a call that missed its deadline has not come back.
  bool gone() const;

 private:
  struct Shared;
  using Job = bool (*)(PttDriver&, bool, std::string&);

  // The rig's thread: runs each call posted, one at a time, until told to quit.
  static void serve(std::shared_ptr<Shared> shared);
  bool call(Job job, bool arg, std::chrono::milliseconds deadline, const std::string& what,
            std::string& error);
  // Whether a call is out, past its deadline (the lock held).
  bool late_locked() const;

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  std::chrono::milliseconds call_deadline_;
  std::chrono::milliseconds open_deadline_;
  std::string where_;
  bool missed_ = false;          // a call missed its deadline and may still be out
  uint64_t settle_ticket_ = 0;   // the settling posted, 0 for none
  uint64_t ask_ticket_ = 0;      // the reading posted by ask_ptt(), 0 for none
};

}  // namespace ptt
