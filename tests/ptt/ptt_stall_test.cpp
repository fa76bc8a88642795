// The real program keying a dummy rig behind a real rigctld, a file standing
// in for a CM108's hidraw node and a GPIO line of the fake libgpiod, and what
// would leave a transmitter keyed with nobody at it: the program stopped
// outright (SIGSTOP) while keyed, a keying that goes on without end, the rig
// daemon frozen in the middle of a switch, the daemon killed and started
// again, the guard killed, the sound server killed in the middle of an over.
// Each time the rig is let go, the program says so while it runs, and keys
// again with the lead once it safely can.
//
// Timings measured here (STOP to PTT off, the rig's return to PTT off) are
// bounded generously and printed as well: the machines are shared.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

using Clock = std::chrono::steady_clock;
using test_support::exited_with;

constexpr int kWatchdogMs = 1000;
constexpr int kStopMs = 5000;
// Far above any healthy run; a hang fails the test in this time, not by the
// suite's timeout.
constexpr int kRunLimitMs = 60000;

long ms_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::vector<std::string> read_log(const std::filesystem::path& p) {
  std::vector<std::string> what;
  std::ifstream in(p);
  double ms;
  std::string w;
  while (in >> ms >> w) what.push_back(w);
  return what;
}

// The guard the program started: its child of that name, -1 for none.
pid_t guard_of(pid_t program) {
  pid_t found = -1;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (name == "mthell-guard" && ppid == program && state != 'Z') found = pid;
  }
  ::closedir(proc);
  return found;
}

// Sockets the process holds open.
int sockets_of(pid_t pid) {
  int n = 0;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    char target[256] = {};
    if (::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
        std::strncmp(target, "socket:", 7) == 0)
      ++n;
  }
  ::closedir(d);
  return n;
}

// Polls until `done` holds, for at most timeout_ms.
template <typename F>
bool wait_until(F done, int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// A program started in a scratch directory on one interface, ended by the
// test or killed with its group when a failed expectation leaves it running.
class StallRun : public ::testing::Test {
 protected:
  void open(ptt_test::Interface kind) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';
    dir = test_support::scratch_dir(name);
    test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
    std::string why;
    if (!card.start(why)) GTEST_SKIP() << why;
    if (!iface.start(kind, dir, why)) GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (started > 0 && ::waitpid(started, nullptr, WNOHANG) == 0) {
      ::kill(-started, SIGCONT);
      ::kill(-started, SIGKILL);
      ::waitpid(started, nullptr, 0);
    }
  }
  std::vector<std::string> keyed_args(std::vector<std::string> extra) const {
    std::vector<std::string> args = iface.args();
    for (const char* a : {"--ptt-log", "ptt.log", "--ptt-watchdog", "1000"}) args.push_back(a);
    for (auto& a : extra) args.push_back(a);
    return args;
  }
  pid_t start(const std::vector<std::string>& args, int stdin_fd = -1) {
    test_support::ProgramStart s(dir, args, true);
    s.stdin_fd = stdin_fd;
    started = test_support::start_program(s);
    return started;
  }
  test_support::Ending end() {
    const test_support::Ending e = test_support::wait_end_within(started, kRunLimitMs);
    started = -1;
    return e;
  }
  bool wait_keyed(int want, int timeout_ms) const {
    return wait_until([&] { return iface.keyed() == want; }, timeout_ms);
  }
  bool says(const std::string& text, int timeout_ms = 10000) const {
    return test_support::wait_for_text(dir / "stderr.txt", text, timeout_ms);
  }
  std::string err() const { return test_support::read_file(dir / "stderr.txt"); }

  ptt_test::TestCard card;
  ptt_test::KeyedInterface iface;
  std::filesystem::path dir;
  pid_t started = -1;
};

// `send -` reading from a pipe the test writes to.
class StreamRun : public StallRun {
 protected:
  pid_t start_stream(std::vector<std::string> extra = {}) {
    int in[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    std::vector<std::string> args = {"send"};
    for (const auto& a : keyed_args(std::move(extra))) args.push_back(a);
    args.push_back("-");
    const pid_t pid = start(args, in[0]);
    ::close(in[0]);
    feed_fd = in[1];
    return pid;
  }
  // A program that has ended makes this fail, not end the test.
  bool feed(const char* text) const {
    ::signal(SIGPIPE, SIG_IGN);
    return ::write(feed_fd, text, std::strlen(text)) > 0;
  }
  void close_feed() {
    if (feed_fd >= 0) ::close(feed_fd);
    feed_fd = -1;
  }
  void TearDown() override {
    close_feed();
    StallRun::TearDown();
  }
  int feed_fd = -1;
};

// --- the program stopped outright while keyed -------------------------------

struct Moment {
  const char* name;
  const char* keys;
  std::vector<std::string> args;
  int stop_after_ms;  // after the rig first reads keyed
};
struct StopCase {
  Moment moment;
  ptt_test::Interface interface;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.moment.name << " on " << ptt_test::interface_name(c.interface);
}

const Moment kMoments[] = {
    // Within a lead of 3 s, before the first tone.
    {"lead", "E", {"--ptt-lead", "3000"}, 1000},
    // In the middle of m at speed setting 3 in Big Text Mode (4.8 s).
    {"mid_glyph", "<F4><F4><F7>m", {}, 1500},
    // Keyed through the hang between two characters.
    {"hang", "E<wait 8000>E", {"--ptt-hang", "20000"}, 2500},
};

class StoppedProgram : public StallRun, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override { open(GetParam().interface); }
};

TEST_P(StoppedProgram, GuardUnkeysWithinItsWatchdogAndTheProgramKeysAgainWithTheLead) {
  const Moment& m = GetParam().moment;
  std::vector<std::string> extra = {"--keys", "keys.txt", "--realtime", "--wav", "out.wav", "--rate", "49716"};
  for (const auto& a : m.args) extra.push_back(a);
  test_support::write_file(dir / "keys.txt", m.keys);
  // The same run undisturbed, beside it, keying a CM108 node of its own: the
  // keying's timing is the same on every interface.
  const auto calm = test_support::scratch_dir(std::string("calm-") + m.name);
  test_support::write_file(calm / "CALLSIGN.TXT", "G4ABC\n");
  test_support::write_file(calm / "keys.txt", m.keys);
  test_support::write_file(calm / "hidraw0", "");
  std::vector<std::string> calm_args = {"--ptt", "cm108", "--ptt-port", (calm / "hidraw0").string()};
  for (const auto& a : extra) calm_args.push_back(a);
  const pid_t calm_pid = test_support::start_program({calm, calm_args, true});

  const pid_t pid = start(keyed_args(extra));
  ASSERT_TRUE(wait_keyed(1, 15000)) << "never keyed: " << err();
  std::this_thread::sleep_for(std::chrono::milliseconds(m.stop_after_ms));
  ::kill(pid, SIGSTOP);
  const auto stopped = Clock::now();
  const bool let_go = wait_keyed(0, kStopMs - 200);
  const long stop_to_off = ms_since(stopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<long>(0, kStopMs - ms_since(stopped))));
  const bool unkeyed_through_the_stop = iface.keyed() == 0;
  ::kill(pid, SIGCONT);
  const bool keyed_again = wait_keyed(1, 15000);
  EXPECT_EQ(end(), exited_with(1)) << err();
  EXPECT_EQ(test_support::wait_end_within(calm_pid, kRunLimitMs), exited_with(1));

  std::printf("[ measured ] %s on %s: STOP to PTT off %ld ms (watchdog %d ms)\n", m.name,
              ptt_test::interface_name(GetParam().interface), stop_to_off, kWatchdogMs);
  ASSERT_TRUE(let_go) << "still keyed " << kStopMs << " ms into the stop";
  // The last sign of life came up to 100 ms before the stop.
  EXPECT_GE(stop_to_off, kWatchdogMs - 150) << "unkeyed before the watchdog ran out";
  EXPECT_LE(stop_to_off, kWatchdogMs + 1500);
  EXPECT_TRUE(unkeyed_through_the_stop);
  EXPECT_TRUE(keyed_again) << err();
  EXPECT_TRUE(iface.at_rest());
  // Said by the guard on the terminal, and by the program once it ran again.
  EXPECT_NE(err().find("its PTT guard unkeyed it"), std::string::npos) << err();
  EXPECT_NE(err().find("PTT: the guard unkeyed the rig"), std::string::npos) << err();
  EXPECT_EQ(read_log(dir / "ptt.log"), (std::vector<std::string>{"on", "off", "on", "off"}));
  // Program time stood still over the stop, the lead after it in real time.
  const std::vector<int16_t> wav = test_support::wav_samples(dir / "out.wav");
  ASSERT_FALSE(wav.empty());
  EXPECT_TRUE(wav == test_support::wav_samples(calm / "out.wav")) << "the recording differs from an undisturbed run's";
}

std::vector<StopCase> stop_cases() {
  std::vector<StopCase> cases;
  for (const Moment& m : kMoments)
    for (auto i : {ptt_test::Interface::kHamlib, ptt_test::Interface::kCm108, ptt_test::Interface::kGpio})
      cases.push_back({m, i});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, StoppedProgram, ::testing::ValuesIn(stop_cases()),
                         [](const ::testing::TestParamInfo<StopCase>& row) {
                           return std::string(row.param.moment.name) + "_" +
                                  ptt_test::interface_name(row.param.interface);
                         });

// --- a keying without end ----------------------------------------------------

class TimeOut : public StallRun {
 protected:
  void SetUp() override { open(ptt_test::Interface::kCm108); }
};

// A keying longer than --ptt-timeout (here 3 s) ends exactly then, in
// program time, with one line; the console keeps what was not sent and
// sends it, keyed again, once the operator presses a key.
TEST_F(TimeOut, EndsTheKeyingAndTheConsoleKeepsTheBufferUntilAKey) {
  // 4.4 s of text: the time-out comes after 3 s, the key after 4 s.
  const std::string keys = "CQ CQ CQ CQ CQ<wait 4000><snap><Enter>";
  const auto r = test_support::run_mthell(dir, keyed_args({"--ptt-timeout", "0.05"}), &keys, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string told = "PTT off: keyed for 0.05 min without a break (--ptt-timeout)";
  EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(told), r.err.rfind(told)) << "told more than once: " << r.err;
  std::vector<double> ms;
  std::vector<std::string> what;
  {
    std::ifstream in(dir / "ptt.log");
    double t;
    std::string w;
    while (in >> t >> w) {
      ms.push_back(t);
      what.push_back(w);
    }
  }
  ASSERT_EQ(what, (std::vector<std::string>{"on", "off", "on", "off"}));
  EXPECT_GE(ms[1] - ms[0], 3000.0 - 0.05);
  EXPECT_LE(ms[1] - ms[0], 3000.0 + 10.0) << "decided on the ticks";
  // Held: the snap after 6 s still shows text waiting, and it went out after
  // the key.
  ASSERT_EQ(r.screens.size(), 2u);
  // The transmit area's first row.
  constexpr int kBufferRow = 20;
  EXPECT_EQ(r.screens[0].row(kBufferRow).substr(0, 5), "Q CQ ") << r.screens[0].row(kBufferRow);
  EXPECT_EQ(r.screens[1].row(kBufferRow).find_first_not_of(' '), std::string::npos) << "not sent after the key";
  EXPECT_NEAR(ms[2], 4000.0, 30.0) << "keyed again at the key";
  EXPECT_TRUE(iface.at_rest());
}

// send fed without end (a stuck feeder): the time-out ends the run, status 7.
TEST_F(TimeOut, EndsSendWithItsOwnStatus) {
  std::vector<std::string> args = {"send"};
  for (const auto& a : keyed_args({"--ptt-timeout", "0.05"})) args.push_back(a);
  args.push_back("CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ DE G4ABC");
  const auto r = test_support::run_mthell(dir, args, nullptr, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_NE(r.err.find("keyed for 0.05 min without a break"), std::string::npos) << r.err;
  EXPECT_EQ(read_log(dir / "ptt.log"), (std::vector<std::string>{"on", "off"}));
  EXPECT_TRUE(iface.at_rest());
}

// --- the rig daemon frozen in a switch, or killed and started again ----------

class RigTrouble : public StreamRun {
 protected:
  void SetUp() override { open(ptt_test::Interface::kHamlib); }
  ptt_test::Rigctld& rig = iface.rig();
};

struct Stall {
  const char* name;
  bool keyed_first;  // frozen while keyed, so that the off stalls; else the on
  const char* told;
};
void PrintTo(const Stall& s, std::ostream* os) { *os << s.name; }

class RigStalled : public RigTrouble, public ::testing::WithParamInterface<Stall> {};

// Frozen in the middle of a switch: said at once; nothing keyed meanwhile;
// once the daemon answers again (and carries out what it was sent while
// frozen) the rig is told to let go and reads 0; then it is keyed again.
TEST_P(RigStalled, IsUnkeyedAsSoonAsItAnswersAndKeyedAgainAfter) {
  const Stall& s = GetParam();
  start_stream({"--ptt-hang", "1500"});
  // Keyed once, so that the program and its guard are surely under way.
  ASSERT_TRUE(feed("E"));
  ASSERT_TRUE(rig.wait_for_ptt(1, 10000)) << err();
  if (s.keyed_first) {
    rig.freeze(true);
  } else {
    ASSERT_TRUE(rig.wait_for_ptt(0, 10000)) << err();
    rig.freeze(true);
    ASSERT_TRUE(feed("E"));
  }
  // Said while it runs, within the call's deadline of 1 s (and the hang).
  EXPECT_TRUE(says(s.told, 10000)) << err();
  EXPECT_TRUE(says("the transmitter may be keyed", 1000)) << err();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  rig.freeze(false);
  const auto back = Clock::now();
  const bool confirmed = says("answers again and reads unkeyed", 10000);
  const long back_to_confirmed = ms_since(back);
  const int ptt_then = rig.ptt();
  std::printf("[ measured ] %s: the rig's return to PTT off confirmed %ld ms\n", s.name, back_to_confirmed);
  EXPECT_TRUE(confirmed) << err();
  EXPECT_EQ(ptt_then, 0);
  EXPECT_LE(back_to_confirmed, 3000);
  // And it stays so: nothing of what was sent while frozen keys it later.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(rig.ptt(), 0);
  ASSERT_TRUE(feed("T"));
  EXPECT_TRUE(rig.wait_for_ptt(1, 10000)) << "not keyed again: " << err();
  close_feed();
  EXPECT_EQ(end(), exited_with(0)) << err();
  EXPECT_EQ(rig.ptt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Switches, RigStalled,
                         // Frozen while keyed, the look at the rig every 2 s may
                         // see it before the off does.
                         ::testing::Values(Stall{"during_on", false, "did not answer within 1 s ("},
                                           Stall{"during_off", true, "did not answer within "}),
                         [](const ::testing::TestParamInfo<Stall>& row) { return row.param.name; });

// Killed while keyed, in a hang far longer than the test: said at once (the
// rig is asked now and then, not only at a switch), the rig tried again every
// few seconds, keyed again once the daemon is back and reads 0.
TEST_F(RigTrouble, DaemonKilledAndStartedAgainIsToldAtOnceAndKeyedAgain) {
  const pid_t pid = start_stream({"--ptt-hang", "60000"});
  ASSERT_TRUE(wait_until([&] { return guard_of(pid) > 0; }, 10000)) << "no guard: " << err();
  ASSERT_TRUE(feed("E"));
  ASSERT_TRUE(rig.wait_for_ptt(1, 10000)) << err();
  rig.kill_hard();
  const auto killed = Clock::now();
  EXPECT_TRUE(says("the transmitter may be keyed", 10000)) << err();
  std::printf("[ measured ] rig daemon killed to said: %ld ms\n", ms_since(killed));
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_TRUE(rig.restart());
  const auto back = Clock::now();
  EXPECT_TRUE(says("answers again and reads unkeyed", 15000)) << err();
  std::printf("[ measured ] rig daemon back to confirmed unkeyed: %ld ms\n", ms_since(back));
  EXPECT_EQ(rig.ptt(), 0);
  ASSERT_TRUE(feed("T"));
  EXPECT_TRUE(rig.wait_for_ptt(1, 10000)) << "not keyed again: " << err();
  close_feed();
  EXPECT_EQ(end(), exited_with(0)) << err();
  EXPECT_EQ(rig.ptt(), 0);
}

// Killed while keyed and not back by the end: the rig's state is unknown,
// which is the worst ending: its own exit status.
TEST_F(RigTrouble, DaemonGoneAtTheEndGivesTheUnkeyFailedStatus) {
  const pid_t pid = start_stream({"--ptt-hang", "60000"});
  ASSERT_TRUE(wait_until([&] { return guard_of(pid) > 0; }, 10000)) << "no guard: " << err();
  ASSERT_TRUE(feed("E"));
  ASSERT_TRUE(rig.wait_for_ptt(1, 10000)) << err();
  rig.kill_hard();
  close_feed();
  EXPECT_EQ(end(), exited_with(6)) << err();
  EXPECT_NE(err().find("the rig did not confirm PTT off"), std::string::npos) << err();
}

// --- the guard killed ----------------------------------------------------------

struct GuardKill {
  const char* name;
  bool keyed;  // killed while keyed, else before anything was keyed
};
void PrintTo(const GuardKill& g, std::ostream* os) { *os << g.name; }

class GuardKilled : public StreamRun, public ::testing::WithParamInterface<GuardKill> {
 protected:
  void SetUp() override { open(ptt_test::Interface::kHamlib); }
};

// Noticed at once and said; the rig unkeyed; a new guard started before the
// rig is keyed again, which then guards it: a kill -9 of the program's group
// leaves the rig to it.
TEST_P(GuardKilled, IsToldUnkeysAndANewGuardWatchesTheNextKeying) {
  ptt_test::Rigctld& rig = iface.rig();
  const pid_t pid = start_stream({"--ptt-hang", "5000"});
  pid_t first = -1;
  // Its control socket and its own connection to the rig daemon: ready.
  ASSERT_TRUE(wait_until([&] { return (first = guard_of(pid)) > 0 && sockets_of(first) >= 2; }, 10000))
      << "no guard: " << err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (GetParam().keyed) {
    ASSERT_TRUE(feed("E"));
    ASSERT_TRUE(rig.wait_for_ptt(1, 10000)) << err();
  }
  ::kill(first, SIGKILL);
  const auto killed = Clock::now();
  EXPECT_TRUE(says("the PTT guard has ended", 5000)) << err();
  std::printf("[ measured ] guard killed to said: %ld ms\n", ms_since(killed));
  ASSERT_TRUE(feed("T"));
  ASSERT_TRUE(rig.wait_for_ptt(1, 10000)) << "not keyed again: " << err();
  const pid_t second = guard_of(pid);
  EXPECT_GT(second, 0) << "keyed without a guard";
  EXPECT_NE(second, first);
  // Unkeyed when the guard went (keyed again at once within a character).
  const std::vector<std::string> log = read_log(dir / "ptt.log");
  const std::vector<std::string> want = GetParam().keyed ? std::vector<std::string>{"on", "off", "on"}
                                                         : std::vector<std::string>{"on"};
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + std::min(log.size(), want.size())), want);
  ::kill(-pid, SIGKILL);
  EXPECT_EQ(end(), (test_support::Ending{false, SIGKILL}));
  EXPECT_TRUE(rig.wait_for_ptt(0, 5000)) << "the new guard left it keyed";
}

INSTANTIATE_TEST_SUITE_P(Moments, GuardKilled,
                         ::testing::Values(GuardKill{"before_keyed", false}, GuardKill{"while_keyed", true}),
                         [](const ::testing::TestParamInfo<GuardKill>& row) { return row.param.name; });

// --- the sound card lost in the middle of an over ------------------------------

class CardLost : public StallRun {
 protected:
  void SetUp() override { open(ptt_test::Interface::kHamlib); }
};

// The sound server killed while `send` is keyed: PTT off after the tail, at
// once, not when the text has run out by the clock; the server back while
// there is still text: keyed again with the lead.
TEST_F(CardLost, PttGoesWithTheCardAndComesBackWithIt) {
  ptt_test::Rigctld& rig = iface.rig();
  std::vector<std::string> args = {"send"};
  for (const auto& a : keyed_args({"--speed", "1"})) args.push_back(a);
  args.push_back("CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ DE G4ABC G4ABC G4ABC");
  start(args);
  ASSERT_TRUE(rig.wait_for_ptt(1, 10000)) << err();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  card.server().kill_now();
  const auto gone = Clock::now();
  const bool let_go = rig.wait_for_ptt(0, 5000);
  std::printf("[ measured ] sound server killed to PTT off: %ld ms (tail 200 ms)\n", ms_since(gone));
  EXPECT_TRUE(let_go) << "keyed on a lost card: " << err();
  EXPECT_TRUE(says("PTT off: the sound card has gone", 3000)) << err();
  std::string why;
  ASSERT_TRUE(card.server().start(why)) << why;
  EXPECT_TRUE(rig.wait_for_ptt(1, 15000)) << "not keyed again: " << err();
  EXPECT_TRUE(says("PTT: the sound card is back", 3000)) << err();
  EXPECT_EQ(end(), exited_with(0)) << err();
  EXPECT_EQ(rig.ptt(), 0);
}

}  // namespace
