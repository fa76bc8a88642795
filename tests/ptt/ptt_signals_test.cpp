// The real program keying a dummy rig behind a real rigctld, playing on a
// private sound server's card, and signals of every kind while it is keyed:
// each ending signal ends it as SIGTERM does (status 128 + N, the rig let go,
// the recording complete up to there); each stop lets the rig go before the
// program stops and keys it again when it continues, the recording as if
// there had been no stop; a kill that cannot be caught leaves the rig to the
// guard; a rig daemon that froze holds the end up by its deadline only.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ptt/keyed_interface.h"
#include "ptt/rigctld.h"
#include "ptt/test_card.h"
#include "support/program_process.h"
#include "support/run_program.h"

namespace {

// Far above any healthy run: a program that hangs fails the test in this time.
constexpr int kRunLimitMs = 60000;

using test_support::exited_with;

constexpr const char* kText = "CQ CQ CQ DE TEST TEST";
constexpr long kRateHz = 49716;

std::vector<std::string> read_log(const std::filesystem::path& p) {
  std::vector<std::string> what;
  std::ifstream in(p);
  double ms;
  std::string w;
  while (in >> ms >> w) what.push_back(w);
  return what;
}

class SignalledRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ptt_test::Rigctld::installed()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
    std::string why;
    if (!card.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(rig.start()) << "rigctld did not answer";
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // `send` keying the rig, paced in real time, recording at the chip's rate.
  std::vector<std::string> send_args(const std::string& text) const {
    return {"send", "--ptt", "hamlib", "--rig-port", rig.address(), "--ptt-log", "ptt.log", "--realtime",
            "--wav", "out.wav", "--rate", std::to_string(kRateHz), text};
  }
  void TearDown() override {
    // One that a failed expectation left running.
    if (started > 0 && ::kill(started, 0) == 0 && ::waitpid(started, nullptr, WNOHANG) == 0) {
      ::kill(started, SIGKILL);
      ::waitpid(started, nullptr, 0);
    }
  }
  pid_t start_keyed(const std::string& text, bool own_group = false) {
    test_support::ProgramStart s{dir, send_args(text), own_group};
    started = test_support::start_program(s);
    keyed = rig.wait_for_ptt(1, 10000);
    return started;
  }
  std::string err() const { return test_support::read_file(dir / "stderr.txt"); }
  // The whole recording of an undisturbed run keying the rig. A keyed run
  // plays on the card, in real time, so it is made once for all the tests
  // of this program that ask for the same text (each runs in a process of
  // its own) and kept in the temporary directory under the program's time.
  const std::vector<int16_t>& undisturbed(const std::string& text) const {
    static std::string for_text;
    static std::vector<int16_t> samples;
    if (for_text != text) {
      namespace fs = std::filesystem;
      const std::string key = text + "|" + MTHELL_BIN + "|" +
                              std::to_string(fs::last_write_time(MTHELL_BIN).time_since_epoch().count());
      const fs::path kept =
          fs::temp_directory_path() / ("mthell-undisturbed-" + std::to_string(std::hash<std::string>{}(key)) + ".wav");
      if (!fs::exists(kept)) {
        const auto d = test_support::scratch_dir("undisturbed");
        const auto r = test_support::run_mthell(d, send_args(text), nullptr, {}, nullptr, kRunLimitMs);
        EXPECT_EQ(r.status, 0) << r.err;
        // Renamed into place whole: another test never reads half of it.
        std::error_code ec;
        fs::rename(d / "out.wav", kept, ec);
        EXPECT_FALSE(ec) << ec.message();
      }
      samples = test_support::wav_samples(kept);
      for_text = text;
    }
    return samples;
  }

  ptt_test::TestCard card;
  ptt_test::Rigctld rig;
  std::filesystem::path dir;
  bool keyed = false;
  pid_t started = -1;
};

struct Signal {
  std::string name;
  int signo;
};
void PrintTo(const Signal& s, std::ostream* os) { *os << s.name; }

std::vector<Signal> ending_signals() {
  std::vector<Signal> all = {
      {"HUP", SIGHUP},       {"INT", SIGINT},       {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
      {"ABRT", SIGABRT},     {"BUS", SIGBUS},       {"FPE", SIGFPE},   {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},
      {"USR2", SIGUSR2},     {"ALRM", SIGALRM},     {"TERM", SIGTERM}, {"STKFLT", SIGSTKFLT},
      {"XCPU", SIGXCPU},     {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"IO", SIGIO},     {"PWR", SIGPWR},
      {"SYS", SIGSYS}};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) all.push_back({"RTMIN_" + std::to_string(s - SIGRTMIN), s});
  return all;
}

class EndingSignal : public SignalledRun, public ::testing::WithParamInterface<Signal> {};

TEST_P(EndingSignal, EndsAsTermDoesWithTheRigLetGoAndTheRecordingComplete) {
  const pid_t pid = start_keyed(kText);
  ASSERT_TRUE(keyed) << "the rig never read PTT on: " << err();
  ::kill(pid, GetParam().signo);
  EXPECT_EQ(test_support::wait_end_within(pid, kRunLimitMs), exited_with(128 + GetParam().signo)) << err();
  EXPECT_EQ(rig.ptt(), 0) << "the rig is left keyed";
  const std::vector<std::string> log = read_log(dir / "ptt.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "off");
  // Everything up to the signal, exactly as an undisturbed run has it.
  const std::vector<int16_t> wav = test_support::wav_samples(dir / "out.wav");
  const std::vector<int16_t>& whole = undisturbed(kText);
  EXPECT_GT(wav.size(), 0u);
  ASSERT_LT(wav.size(), whole.size());
  EXPECT_TRUE(std::equal(wav.begin(), wav.end(), whole.begin()));
  EXPECT_EQ(err().find("guard"), std::string::npos) << "the program let go itself: " << err();
}

INSTANTIATE_TEST_SUITE_P(Catchable, EndingSignal, ::testing::ValuesIn(ending_signals()),
                         [](const ::testing::TestParamInfo<Signal>& row) { return row.param.name; });

class StopSignal : public SignalledRun, public ::testing::WithParamInterface<Signal> {};

TEST_P(StopSignal, LetsTheRigGoBeforeStoppingAndKeysItAgainOnContinuing) {
  const std::string text = "TEST";
  // A job of its own, as a shell with job control starts it: the kernel
  // discards a stop sent to a process group that no shell controls.
  const pid_t pid = start_keyed(text, true);
  ASSERT_TRUE(keyed) << "the rig never read PTT on: " << err();
  ::kill(pid, GetParam().signo);
  ASSERT_EQ(test_support::wait_stopped(pid), GetParam().signo) << err();
  EXPECT_EQ(rig.ptt(), 0) << "stopped with the rig keyed";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rig.ptt(), 0);
  ::kill(pid, SIGCONT);
  EXPECT_TRUE(rig.wait_for_ptt(1, 5000)) << "not keyed again";
  EXPECT_EQ(test_support::wait_end_within(pid, kRunLimitMs), exited_with(0)) << err();
  EXPECT_EQ(rig.ptt(), 0);
  EXPECT_EQ(read_log(dir / "ptt.log"), (std::vector<std::string>{"on", "off", "on", "off"}));
  // Program time stood still over the stop.
  EXPECT_EQ(test_support::wav_samples(dir / "out.wav"), undisturbed(text));
}

INSTANTIATE_TEST_SUITE_P(JobControl, StopSignal,
                         ::testing::Values(Signal{"TSTP", SIGTSTP}, Signal{"TTIN", SIGTTIN},
                                           Signal{"TTOU", SIGTTOU}),
                         [](const ::testing::TestParamInfo<Signal>& row) { return row.param.name; });

// A closed pipe is a failed write, not an end.
TEST_F(SignalledRun, PipeSignalIsIgnored) {
  const std::string text = "TEST";
  const pid_t pid = start_keyed(text);
  ASSERT_TRUE(keyed) << err();
  ::kill(pid, SIGPIPE);
  EXPECT_EQ(test_support::wait_end_within(pid, kRunLimitMs), exited_with(0)) << err();
  EXPECT_EQ(rig.ptt(), 0);
  EXPECT_EQ(test_support::wav_samples(dir / "out.wav"), undisturbed(text));
}

// kill -9 of the program's whole process group, on each kind of interface:
// nothing of the program runs any more, and the guard, in a session of its
// own, lets the rig go (its own connection to rigctld; its copy of the CM108
// node; the GPIO line taken anew once the program's hold on it has gone).
class KilledWhileKeyed : public ::testing::TestWithParam<ptt_test::Interface> {};

TEST_P(KilledWhileKeyed, LeavesTheRigToTheGuard) {
  const auto dir = test_support::scratch_dir(std::string("killed-") + ptt_test::interface_name(GetParam()));
  ptt_test::TestCard card;
  ptt_test::KeyedInterface iface;
  std::string why;
  if (!card.start(why)) GTEST_SKIP() << why;
  if (!iface.start(GetParam(), dir, why)) GTEST_SKIP() << why;
  std::vector<std::string> args = {"send"};
  for (const auto& a : iface.args()) args.push_back(a);
  args.push_back(kText);
  const pid_t pid = test_support::start_program({dir, args, true});
  // Whatever a failed expectation leaves running goes with the test.
  struct Reaper {
    pid_t group;
    ~Reaper() {
      if (group <= 0) return;
      ::kill(-group, SIGKILL);
      ::waitpid(group, nullptr, 0);
    }
  } reaper{pid};
  bool keyed = false;
  for (int i = 0; i < 1000 && !keyed; ++i) {
    keyed = iface.keyed() == 1;
    if (!keyed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(keyed) << "never keyed: " << test_support::read_file(dir / "stderr.txt");
  ::kill(-pid, SIGKILL);
  EXPECT_EQ(test_support::wait_end_within(pid, kRunLimitMs), (test_support::Ending{false, SIGKILL}));
  reaper.group = -1;
  const auto died = std::chrono::steady_clock::now();
  bool let_go = false;
  while (!let_go && std::chrono::steady_clock::now() - died < std::chrono::seconds(5)) {
    let_go = iface.at_rest();
    if (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - died);
  ASSERT_TRUE(let_go) << "left keyed";
  EXPECT_LE(ms.count(), 200) << "read back unkeyed " << ms.count() << " ms after the program died";
  EXPECT_TRUE(test_support::wait_for_text(dir / "stderr.txt", "its PTT guard unkeyed it", 5000))
      << test_support::read_file(dir / "stderr.txt");
}

INSTANTIATE_TEST_SUITE_P(Interfaces, KilledWhileKeyed,
                         ::testing::Values(ptt_test::Interface::kHamlib, ptt_test::Interface::kCm108,
                                           ptt_test::Interface::kGpio),
                         [](const ::testing::TestParamInfo<ptt_test::Interface>& row) {
                           return ptt_test::interface_name(row.param);
                         });

// rigctld frozen while keyed: the unkey at the end gets its deadline, the
// program says so and ends; the guard's own try is held up the same way.
TEST_F(SignalledRun, FrozenRigDaemonHoldsTheEndUpByTheDeadlineOnly) {
  const pid_t pid = start_keyed(kText);
  ASSERT_TRUE(keyed) << "the rig never read PTT on: " << err();
  rig.freeze(true);
  ::kill(pid, SIGTERM);
  // Without the deadline the end took 42 s; with it, about 2 s (the off's
  // deadline, then one more for the rig to answer and let go). A deadline
  // that did not hold would hang the end: it fails here in 15 s.
  EXPECT_EQ(test_support::wait_end_within(pid, 15000), exited_with(128 + SIGTERM)) << err();
  EXPECT_NE(err().find("did not answer within 1 s (PTT off)"), std::string::npos) << err();
  EXPECT_NE(err().find("check that the transmitter is not left keyed"), std::string::npos) << err();
  // Back from its freeze the daemon works off what was sent meanwhile.
  rig.freeze(false);
  EXPECT_TRUE(rig.wait_for_ptt(0, 5000));
}

}  // namespace
