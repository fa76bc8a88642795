// Every call to the rig with a deadline: a rig that answers is passed through
// as it is; one that does not answer fails the call at its deadline, and
// from then on every call fails at once, without waiting for the rig again.
#include "platform/ptt/deadline_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace {

using std::chrono::milliseconds;

// The rig's side: whether it answers, and what it was asked.
struct Rig {
  std::mutex mutex;
  std::condition_variable changed;
  bool frozen = false;
  bool refuses = false;
  int calls = 0;
  bool keyed = false;

  void freeze(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      frozen = on;
    }
    changed.notify_all();
  }
  // Waits while frozen, then answers.
  void answer() {
    std::unique_lock<std::mutex> lock(mutex);
    ++calls;
    changed.wait(lock, [&] { return !frozen; });
  }
};

class RigDriver final : public ptt::PttDriver {
 public:
  explicit RigDriver(std::shared_ptr<Rig> rig) : rig_(std::move(rig)) {}
  bool open(std::string&) override {
    rig_->answer();
    return true;
  }
  bool set_ptt(bool on, std::string& error) override {
    rig_->answer();
    if (rig_->refuses) {
      error = "PTT: the test rig refused";
      return false;
    }
    rig_->keyed = on;
    return true;
  }
  void close() override { rig_->answer(); }
  std::string where() const override { return "the test rig"; }

 private:
  std::shared_ptr<Rig> rig_;
};

class DeadlineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A call still waiting on the rig finishes now, on its own thread.
    rig->freeze(false);
  }
  std::unique_ptr<ptt::DeadlineDriver> driver(milliseconds call = milliseconds(60),
                                              milliseconds open = milliseconds(90)) {
    return std::make_unique<ptt::DeadlineDriver>(std::make_unique<RigDriver>(rig), call, open);
  }
  std::shared_ptr<Rig> rig = std::make_shared<Rig>();
};

TEST_F(DeadlineTest, RigThatAnswersIsPassedThrough) {
  auto d = driver();
  std::string error;
  ASSERT_TRUE(d->open(error)) << error;
  ASSERT_TRUE(d->set_ptt(true, error)) << error;
  EXPECT_TRUE(rig->keyed);
  rig->refuses = true;
  EXPECT_FALSE(d->set_ptt(false, error));
  EXPECT_EQ(error, "PTT: the test rig refused");
  EXPECT_FALSE(d->gone());
  EXPECT_EQ(d->where(), "the test rig");
  d->close();
  EXPECT_EQ(rig->calls, 4);
}

TEST_F(DeadlineTest, FrozenRigFailsTheCallAtItsDeadlineAndEveryLaterCallAtOnce) {
  auto d = driver();
  std::string error;
  ASSERT_TRUE(d->open(error)) << error;
  ASSERT_TRUE(d->set_ptt(true, error));
  rig->freeze(true);
  // The rig is still frozen when the call returns: it did not wait for it.
  EXPECT_FALSE(d->set_ptt(false, error));
  EXPECT_EQ(error, "PTT: the test rig did not answer within 60 ms (PTT off)");
  EXPECT_TRUE(d->gone());
  const int asked = rig->calls;
  EXPECT_FALSE(d->set_ptt(false, error));
  EXPECT_EQ(error, "PTT: the test rig no longer answers (PTT off)");
  d->close();
  d.reset();  // does not wait for the frozen call either
  EXPECT_EQ(rig->calls, asked) << "nothing more was put to a rig that does not answer";
}

TEST_F(DeadlineTest, OpeningHasADeadlineOfItsOwn) {
  rig->freeze(true);
  auto d = driver(milliseconds(60), milliseconds(90));
  std::string error;
  EXPECT_FALSE(d->open(error));
  EXPECT_EQ(error, "PTT: the test rig did not answer within 90 ms (opening)");
}

}  // namespace
