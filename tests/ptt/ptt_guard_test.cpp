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

#include <chrono>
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

}  // namespace
