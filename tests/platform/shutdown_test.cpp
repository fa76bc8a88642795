// The cleanups on the way out: any callable, run in reverse order of
// registration, each once, on every way out (run_cleanups, the end of the
// scope that owns one, exit_with_cleanup from inside a run).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/shutdown.h"

namespace {

// What the cleanups did, in order.
struct Record {
  std::vector<std::string> done;
  platform::Cleanup step(const std::string& name) {
    return [this, name] { done.push_back(name); };
  }
};

class Cleanups : public ::testing::Test {
 protected:
  // Nothing of another test's is left to run into this one's record.
  void SetUp() override { platform::run_cleanups(); }
  void TearDown() override { platform::run_cleanups(); }
  Record record;
};

TEST_F(Cleanups, RunLastRegisteredFirstAndEachOnce) {
  platform::register_cleanup(record.step("ptt"));
  platform::register_cleanup(record.step("outputs"));
  platform::register_cleanup(record.step("terminal"));
  platform::run_cleanups();
  platform::run_cleanups();
  EXPECT_EQ(record.done, (std::vector<std::string>{"terminal", "outputs", "ptt"}));
}

// A cleanup holds what it completes, and finds it as it is when it runs.
TEST_F(Cleanups, HoldWhatTheyComplete) {
  std::string output = "half";
  platform::register_cleanup([&output, this] { record.done.push_back("completed " + output); });
  output = "whole";
  platform::run_cleanups();
  EXPECT_EQ(record.done, std::vector<std::string>{"completed whole"});
}

// One that runs the cleanups again (a fatal error on the way out) leaves the
// rest to run once each, in order.
TEST_F(Cleanups, OneThatReentersRunsNothingTwice) {
  platform::register_cleanup(record.step("first"));
  platform::register_cleanup(record.step("second"));
  platform::register_cleanup([this] {
    record.done.push_back("reenters");
    platform::run_cleanups();
  });
  platform::run_cleanups();
  EXPECT_EQ(record.done, (std::vector<std::string>{"reenters", "second", "first"}));
}

struct ScopeEnd {
  const char* name;
  bool way_out_first;  // run_cleanups before the scope ends
  std::vector<std::string> expected;
};

class ScopedCleanups : public Cleanups, public ::testing::WithParamInterface<ScopeEnd> {};

// A scope's cleanup runs once: on the way out while the scope lasts, or when
// the scope ends; the cleanups registered around it keep their places.
TEST_P(ScopedCleanups, RunOnceWhicheverComesFirst) {
  platform::register_cleanup(record.step("before"));
  {
    const platform::ScopedCleanup scoped(record.step("scoped"));
    platform::register_cleanup(record.step("after"));
    if (GetParam().way_out_first) platform::run_cleanups();
  }
  record.done.push_back("scope ended");
  platform::run_cleanups();
  EXPECT_EQ(record.done, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ScopedCleanups,
    ::testing::Values(ScopeEnd{"way_out_in_the_scope", true, {"after", "scoped", "before", "scope ended"}},
                      ScopeEnd{"scope_ends_first", false, {"scoped", "scope ended", "after", "before"}}),
    [](const ::testing::TestParamInfo<ScopeEnd>& case_info) { return std::string(case_info.param.name); });

// A fatal way out from deep inside a run: the cleanups run, in order, and
// the process ends with the status asked for.
TEST_F(Cleanups, ExitWithCleanupRunsThemAndEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    platform::register_cleanup([out] { (void)!::write(out, "P", 1); });
    const platform::ScopedCleanup files([out] { (void)!::write(out, "F", 1); });
    platform::register_cleanup([out] { (void)!::write(out, "T", 1); });
    platform::exit_with_cleanup(143);
  }
  ::close(fds[1]);
  std::string got;
  char c;
  while (::read(fds[0], &c, 1) == 1) got += c;
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_EQ(got, "TFP");
}

}  // namespace
