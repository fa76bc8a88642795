// The guard process on its own: it acts when the program's end finds the
// rig last told keyed (its socket closes: an orderly stop looks to it just as
// a kill does), with the plan its driver gave, on its own copy of the device,
// and leaves the rig alone when the last word was "unkeyed".
#include "platform/ptt/ptt_guard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ptt/rigctld.h"

namespace {

using ptt::GuardPlan;
using ptt::PttGuard;

// Everything written to a pipe until its last writer has closed it.
std::string read_to_end(int fd) {
  std::string all;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return all + "<no end>";
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

GuardPlan write_plan(int fd, const std::string& bytes) {
  GuardPlan plan;
  plan.kind = GuardPlan::Kind::kDevice;
  plan.fd = fd;
  plan.op = GuardPlan::Op::kWrite;
  plan.bytes.assign(bytes.begin(), bytes.end());
  return plan;
}

struct Ending {
  const char* name;
  std::vector<bool> told;  // what the guard is told, in order
  const char* written;     // what it then writes to the device
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class GuardEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(GuardEnding, UnkeysOnlyWhenTheLastWordWasKeyed) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  PttGuard guard;
  std::string error;
  ASSERT_TRUE(guard.start(write_plan(pipe_fds[1], "UNKEY"), MTHELL_BIN, error)) << error;
  ::close(pipe_fds[1]);  // the guard holds a copy of its own
  // Out of the program's session: its terminal's signals do not reach it.
  EXPECT_EQ(::getsid(guard.pid()), guard.pid());
  for (bool on : GetParam().told) guard.keying(on);
  guard.stop();
  EXPECT_EQ(read_to_end(pipe_fds[0]), GetParam().written);
  ::close(pipe_fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Words, GuardEnding,
                         ::testing::Values(Ending{"never_keyed", {}, ""}, Ending{"keyed", {true}, "UNKEY"},
                                           Ending{"keyed_then_unkeyed", {true, false}, ""},
                                           Ending{"keyed_again", {true, false, true}, "UNKEY"}),
                         [](const ::testing::TestParamInfo<Ending>& row) { return row.param.name; });

// An ioctl plan, as a serial line's (TIOCMBIS) or a GPIO line's: here one a
// pseudo-terminal answers, its window size, which can be read back.
TEST(Guard, IoctlPlanActsOnItsCopyOfTheDevice) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  GuardPlan plan;
  plan.kind = GuardPlan::Kind::kDevice;
  plan.fd = master;
  plan.op = GuardPlan::Op::kIoctl;
  plan.request = TIOCSWINSZ;
  const winsize want{42, 99, 0, 0};
  const auto* p = reinterpret_cast<const uint8_t*>(&want);
  plan.bytes.assign(p, p + sizeof want);
  PttGuard guard;
  std::string error;
  ASSERT_TRUE(guard.start(plan, MTHELL_BIN, error)) << error;
  guard.keying(true);
  guard.stop();
  winsize got{};
  for (int i = 0; i < 500 && got.ws_row != 42; ++i) {
    ASSERT_EQ(::ioctl(slave, TIOCGWINSZ, &got), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got.ws_row, 42);
  EXPECT_EQ(got.ws_col, 99);
  ::close(master);
  ::close(slave);
}

TEST(Guard, ThatCannotReachItsRigIsNotStarted) {
  GuardPlan plan;
  plan.kind = GuardPlan::Kind::kHamlib;
  plan.rig_model = 2;
  plan.rig_port = "127.0.0.1:" + std::to_string(ptt_test::closed_port());
  PttGuard guard;
  std::string error;
  EXPECT_FALSE(guard.start(plan, MTHELL_BIN, error));
  EXPECT_NE(error.find("the PTT guard cannot watch over the rig: PTT: cannot reach rig model 2"), std::string::npos)
      << error;
  EXPECT_FALSE(guard.running());
}

// What a pipe holds now, without waiting.
std::string read_now(int fd) {
  std::string all;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0) {
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

// While keyed, a program that keeps telling the guard it is alive is left
// alone; one that falls silent (stopped, hung) has the rig unkeyed by the
// guard after the watchdog time, and is told so when it looks.
TEST(Guard, WatchdogUnkeysARigWhoseProgramFellSilent) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  PttGuard guard;
  guard.set_watchdog_ms(1000);
  std::string error;
  ASSERT_TRUE(guard.start(write_plan(pipe_fds[1], "UNKEY"), MTHELL_BIN, error)) << error;
  ::close(pipe_fds[1]);
  guard.keying(true);
  auto silent = std::chrono::steady_clock::now();
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    guard.beat();
    silent = std::chrono::steady_clock::now();
  }
  EXPECT_EQ(read_now(pipe_fds[0]), "") << "unkeyed a program that was alive";
  EXPECT_EQ(guard.look(), PttGuard::News::kNone);
  PttGuard::News news = PttGuard::News::kNone;
  for (int i = 0; i < 1000 && news == PttGuard::News::kNone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    news = guard.look();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - silent);
  EXPECT_EQ(news, PttGuard::News::kLetGo);
  EXPECT_EQ(read_now(pipe_fds[0]), "UNKEY");
  EXPECT_GE(ms.count(), 1000 - 10);
  std::printf("[ measured ] silent to the guard's let-go: %lld ms (watchdog 1000 ms)\n", static_cast<long long>(ms.count()));
  // The rig counts as unkeyed now: the end leaves it alone.
  guard.stop();
  EXPECT_EQ(read_to_end(pipe_fds[0]), "");
  ::close(pipe_fds[0]);
}

// A guard that has been killed is seen at the next look, not at the end.
TEST(Guard, KilledGuardIsSeenAtTheNextLook) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  PttGuard guard;
  std::string error;
  ASSERT_TRUE(guard.start(write_plan(pipe_fds[1], "UNKEY"), MTHELL_BIN, error)) << error;
  ::close(pipe_fds[1]);
  ASSERT_EQ(::kill(guard.pid(), SIGKILL), 0);
  PttGuard::News news = PttGuard::News::kNone;
  for (int i = 0; i < 1000 && news == PttGuard::News::kNone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    news = guard.look();
  }
  EXPECT_EQ(news, PttGuard::News::kGone);
  EXPECT_FALSE(guard.running());
  ::close(pipe_fds[0]);
}

// Asked to unkey while the program runs (a switch of the program's missed
// its deadline), the guard tells the rig to let go on its own connection.
TEST(Guard, AskedToUnkeyDoesSoOnItsOwnConnection) {
  if (!ptt_test::Rigctld::installed()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  ptt_test::Rigctld rig;
  ASSERT_TRUE(rig.start());
  GuardPlan plan;
  plan.kind = GuardPlan::Kind::kHamlib;
  plan.rig_model = 2;
  plan.rig_port = rig.address();
  PttGuard guard;
  std::string error;
  ASSERT_TRUE(guard.start(plan, MTHELL_BIN, error)) << error;
  guard.keying(true);
  ASSERT_TRUE(rig.set_ptt(true));  // as the program's late "on" would
  ASSERT_EQ(rig.ptt(), 1);
  guard.unkey_when_it_answers();
  EXPECT_TRUE(rig.wait_for_ptt(0, 5000));
  EXPECT_TRUE(guard.running()) << "the program still runs: so does its guard";
  guard.keying(false);
  guard.stop();
}

}  // namespace
