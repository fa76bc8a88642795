// The real program keying a dummy rig behind a real rigctld, a file standing
// in for a CM108's hidraw node and a GPIO line of a fake libgpiod, playing on
// a private sound server's card: the PTT events against the rendered audio
// and the register capture (program time), what the interface was told, the
// interface's own state while a live run sends and after every way out, the
// failures that leave the console going and those that stop `send` before it
// sends, and `send -` keyed for as long as its input keeps coming.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ptt/keyed_interface.h"
#include "ptt/rigctld.h"
#include "ptt/test_card.h"
#include "support/program_process.h"
#include "support/run_program.h"
#include "support/wav_layout.h"
#include "support/vgm_reader.h"

namespace {

// Far above any healthy run: a program that hangs fails the test in this time.
constexpr int kRunLimitMs = 60000;

struct PttEvent {
  double ms;
  std::string what;  // on, off, fail
};

std::vector<PttEvent> read_log(const std::filesystem::path& p) {
  std::vector<PttEvent> events;
  std::ifstream in(p);
  PttEvent e;
  while (in >> e.ms >> e.what) events.push_back(e);
  return events;
}

// The WAV is at the chip's own rate: a sample index is program time.
constexpr double kRateHz = 49716.0;
double ms_at(size_t i) { return i * 1000.0 / kRateHz; }
size_t index_at(double ms) { return static_cast<size_t>(std::llround(ms * kRateHz / 1000.0)); }

// Where the audio first / last rises above -60 dB of its peak, in [from, to).
struct Audible {
  double first_ms = -1, last_ms = -1;
};
Audible audible(const std::vector<int16_t>& s, double from_ms, double to_ms) {
  int peak = 0;
  for (int16_t x : s) peak = std::max(peak, std::abs(static_cast<int>(x)));
  const double floor = peak / 1000.0;
  Audible a;
  const size_t end = std::min(s.size(), index_at(to_ms));
  for (size_t i = index_at(from_ms); i < end; ++i) {
    if (std::abs(static_cast<int>(s[i])) <= floor) continue;
    if (a.first_ms < 0) a.first_ms = ms_at(i);
    a.last_ms = ms_at(i);
  }
  return a;
}

// A run in a scratch directory that keys one interface.
class KeyedRun : public ::testing::Test {
 protected:
  // Sets up the directory and the interface; skips the test where the
  // interface cannot be had.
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
  std::vector<std::string> ptt_args() const {
    std::vector<std::string> args = iface.args();
    for (const std::string& a : {std::string("--ptt-log"), (dir / "ptt.log").string()}) args.push_back(a);
    return args;
  }
  // Starts the program paced in real time; the test ends it.
  pid_t start_live(const std::string& keys, std::vector<std::string> extra = {}) {
    test_support::write_file(dir / "keys.txt", keys);
    std::vector<std::string> args = {"--keys", "keys.txt", "--realtime", "--screen", "screen.txt"};
    for (const auto& a : ptt_args()) args.push_back(a);
    for (const auto& a : extra) args.push_back(a);
    const pid_t pid = test_support::start_program({dir, args});
    return pid;
  }
  // The program's end; one that hangs is killed after a minute (128 + 9).
  static int wait_status(pid_t pid) {
    const test_support::Ending e = test_support::wait_end_within(pid, kRunLimitMs);
    return e.exited ? e.status : 128 + e.status;
  }
  // Polls the interface until it reads keyed (1) or not (0), for at most
  // timeout_ms.
  bool wait_keyed(int want, int timeout_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (iface.keyed() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ptt_test::TestCard card;
  ptt_test::KeyedInterface iface;
  std::filesystem::path dir;
};

class HamlibRun : public KeyedRun {
 protected:
  void SetUp() override { open(ptt_test::Interface::kHamlib); }
  ptt_test::Rigctld& rig = iface.rig();
};

struct Timeline {
  const char* name;
  bool send;             // the send command instead of the console
  const char* keys;      // console keys, or the text to send
  std::vector<std::string> timing;
  int lead_ms;
  int gap_ms;            // silence the signal itself begins with
  int quiet_ms;          // end of the signal to PTT off while the run goes on
  int tail_ms;           // at the end: end of the signal to PTT off is release + tail
  int trail_ms;          // silence the signal ends with after its last key-off, at most
  size_t spells;         // keyed stretches
};

struct TimelineRun {
  Timeline timeline;
  ptt_test::Interface interface;
};
void PrintTo(const TimelineRun& r, std::ostream* os) {
  *os << r.timeline.name << " on " << ptt_test::interface_name(r.interface);
}

class PttTimeline : public KeyedRun, public ::testing::WithParamInterface<TimelineRun> {
 protected:
  void SetUp() override { open(GetParam().interface); }
};

TEST_P(PttTimeline, LeadHangAndTailInProgramTime) {
  const Timeline& t = GetParam().timeline;
  std::vector<std::string> args = ptt_args();
  for (const auto& a : t.timing) args.push_back(a);
  for (const char* a : {"--wav", "out.wav", "--rate", "49716", "--capture", "cap.vgm"}) args.push_back(a);
  test_support::RunResult r;
  if (t.send) {
    args.insert(args.begin(), "send");
    args.push_back(t.keys);
    r = test_support::run_mthell(dir, args, nullptr, {}, nullptr, kRunLimitMs);
    ASSERT_EQ(r.status, 0) << r.err;
  } else {
    const std::string keys = t.keys;
    r = test_support::run_mthell(dir, args, &keys, {}, nullptr, kRunLimitMs);
    ASSERT_EQ(r.status, 1) << r.err;
  }
  EXPECT_EQ(r.err.find("PTT"), std::string::npos) << r.err;
  EXPECT_TRUE(iface.at_rest()) << "the interface is let go at the end";

  const std::vector<PttEvent> log = read_log(dir / "ptt.log");
  ASSERT_EQ(log.size(), 2 * t.spells);
  // The interface was told exactly what the log says, unkeyed at the open
  // and again at the close.
  if (GetParam().interface != ptt_test::Interface::kHamlib) {
    std::vector<bool> told = {false};
    for (const PttEvent& e : log) told.push_back(e.what == "on");
    told.push_back(false);
    EXPECT_EQ(iface.levels(), told);
  }
  const auto tones = test_support::keyed_tones(
      test_support::read_vgm_writes(test_support::read_file(dir / "cap.vgm")));
  const std::vector<int16_t> wav = test_support::wav_samples(dir / "out.wav");
  ASSERT_FALSE(tones.empty());
  ASSERT_FALSE(wav.empty());

  for (size_t k = 0; k < t.spells; ++k) {
    SCOPED_TRACE("keyed stretch " + std::to_string(k + 1));
    const PttEvent& on = log[2 * k];
    const PttEvent& off = log[2 * k + 1];
    ASSERT_EQ(on.what, "on");
    ASSERT_EQ(off.what, "off");
    double first_on = 1e12, last_off = -1;
    for (const auto& tone : tones) {
      if (tone.on_ms < on.ms || tone.on_ms > off.ms) continue;
      first_on = std::min(first_on, tone.on_ms);
      last_off = std::max(last_off, tone.off_ms);
    }
    ASSERT_GT(last_off, 0) << "no tone while keyed";
    // Nothing sounds outside the keyed stretches.
    const double previous_off = k > 0 ? log[2 * k - 1].ms : -1.0;
    for (const auto& tone : tones) {
      if (tone.on_ms > previous_off && tone.on_ms < on.ms) ADD_FAILURE() << "unkeyed tone at " << tone.on_ms;
    }
    // The lead: the chip is told to sound lead (plus the signal's own opening
    // silence) after PTT on, and the audio is silent until then.
    EXPECT_NEAR(first_on - on.ms, t.lead_ms + t.gap_ms, 0.05);
    const Audible before = audible(wav, on.ms, first_on);
    EXPECT_LT(before.first_ms, 0) << "sound before the first tone at " << before.first_ms;
    const Audible spell = audible(wav, on.ms, off.ms);
    EXPECT_GE(spell.first_ms, first_on);
    // The piano voice rises slowly: 33 dB down 25 ms after key-on.
    EXPECT_LT(spell.first_ms, first_on + 20.0);
    // The tail: while the run goes on, hang/release, the queued audio and the
    // tail; at the end, the release and the tail before the outputs drain.
    const bool last = k + 1 == t.spells;
    const double quiet = off.ms - last_off;
    const double want = last ? 300 + t.tail_ms : t.quiet_ms;
    EXPECT_GE(quiet, want - 0.05);
    // Decided on the ticks, about every 10 ms; at the end by the exact wait.
    EXPECT_LE(quiet, want + t.trail_ms + (last ? 1.0 : 10.0));
    // The last tone has died away well before the rig is let go.
    EXPECT_LT(spell.last_ms, last_off + 300);
    EXPECT_GE(off.ms - spell.last_ms, t.tail_ms);
  }
}

const std::vector<Timeline> kTimelines = {
        // The pause of 3 s is longer than the hang: two keyed stretches.
        Timeline{"defaults", false, "HI<wait 3000>AB", {}, 200, 100, 1000 + 50 + 200, 200, 25, 2},
        // A hang longer than the pause holds the rig keyed between the words.
        Timeline{"hang_over_the_pause", false, "HI<wait 3000>AB", {"--ptt-hang", "5000"}, 200, 100, 0, 200, 25, 1},
        // Nothing asked: the last tone's release and the queued audio still go out.
        Timeline{"no_lead_hang_or_tail", false, "HI<wait 3000>AB",
                 {"--ptt-lead", "0", "--ptt-hang", "0", "--ptt-tail", "0"}, 0, 100, 300 + 50, 0, 25, 2},
        // The identification starts its tone at once, exactly lead after PTT
        // on, and ends with an element gap and a character gap (267 ms).
        Timeline{"cw_id", false, "<F3>", {"--ptt-lead", "500", "--ptt-tail", "400"}, 500, 0, 0, 400, 267, 1},
        Timeline{"send_command", true, "CQ", {"--ptt-lead", "300", "--latency", "100"}, 300, 100, 0, 200, 25, 1}};

// Every timeline through the rig; the other interfaces key through the same
// keyer, so the main shapes suffice for them.
std::vector<TimelineRun> timeline_runs() {
  std::vector<TimelineRun> runs;
  for (const Timeline& t : kTimelines) {
    runs.push_back({t, ptt_test::Interface::kHamlib});
    for (const char* name : {"defaults", "cw_id", "send_command"}) {
      if (std::string(t.name) != name) continue;
      runs.push_back({t, ptt_test::Interface::kCm108});
      runs.push_back({t, ptt_test::Interface::kGpio});
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Runs, PttTimeline, ::testing::ValuesIn(timeline_runs()),
                         [](const ::testing::TestParamInfo<TimelineRun>& row) {
                           return std::string(row.param.timeline.name) + "_" +
                                  ptt_test::interface_name(row.param.interface);
                         });

class LiveRun : public KeyedRun, public ::testing::WithParamInterface<ptt_test::Interface> {
 protected:
  void SetUp() override { open(GetParam()); }
};

TEST_P(LiveRun, KeysAndSigtermInACharacterLetsGo) {
  // m at speed setting 4 in Big Text Mode: 9.6 s of one character.
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = start_live("<F4><F4><F4><F7>m");
  const bool keyed = wait_keyed(1, 5000);
  std::printf("[ measured ] start to keyed: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 128 + SIGTERM) << test_support::read_file(dir / "stderr.txt");
  EXPECT_TRUE(keyed) << "the interface never read PTT on";
  EXPECT_TRUE(iface.at_rest()) << "SIGTERM left it keyed or held";
  const std::vector<PttEvent> log = read_log(dir / "ptt.log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.back().what, "off");
  // The mark was up while keyed, at the moment of the signal.
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens.back().row(1).substr(76, 2), "TX");
}

INSTANTIATE_TEST_SUITE_P(Interfaces, LiveRun,
                         ::testing::Values(ptt_test::Interface::kHamlib, ptt_test::Interface::kCm108,
                                           ptt_test::Interface::kGpio),
                         [](const ::testing::TestParamInfo<ptt_test::Interface>& row) {
                           return ptt_test::interface_name(row.param);
                         });

// A GPIO line that stops taking values once keyed: said at once, each turn;
// the line taken anew at rest (which confirms it unkeyed) and keying tried
// again, never going through; the line still let go at the end.
TEST_F(KeyedRun, GpioLineFailingIsToldAtOnceTakenAnewAndLetGoAtTheEnd) {
  open(ptt_test::Interface::kGpio);
  ::setenv("MTHELL_TEST_GPIO_FAIL_FROM", "2", 1);  // PTT on goes through, nothing after it
  const std::string keys = "HI<wait 3000>AB<snap>";
  const auto r = test_support::run_mthell(dir, ptt_args(), &keys, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string off = "mthell: PTT: line 17 of gpiochip0 did not take PTT off: Input/output error; the transmitter may be keyed";
  const std::string on = "mthell: PTT: line 17 of gpiochip0 did not take PTT on: Input/output error; the transmitter may be keyed";
  const std::string back = "mthell: PTT: line 17 of gpiochip0 answers again and reads unkeyed";
  for (const std::string& told : {off, on, back}) EXPECT_NE(r.err.find(told), std::string::npos) << told << "\n" << r.err;
  EXPECT_LT(r.err.find(off), r.err.find(back)) << r.err;
  EXPECT_EQ(r.err.find("did not confirm PTT off"), std::string::npos) << "the end was sure: " << r.err;
  // Keyed once only: the line took no level but its rest after the first.
  const auto lines = iface.gpio_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "set 1"), 1) << test_support::read_file(dir / "gpio.log");
  for (const std::string& line : lines) {
    if (line.rfind("request 17 ", 0) == 0) {
      EXPECT_EQ(line, "request 17 0 mthell");
    }
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "release 17");
  EXPECT_EQ(lines.back(), "close");
}

// The rig daemon killed while keyed, the end coming before it is back: the
// end cannot confirm PTT off, says so once, and its status says so.
TEST_F(HamlibRun, RigLostWhileKeyedEndsWithTheUnkeyFailedStatus) {
  // The hang keeps the rig keyed to the end, so the poll cannot miss it.
  const pid_t pid = start_live("E<wait 3000>", {"--ptt-hang", "60000"});
  const bool keyed = rig.wait_for_ptt(1, 5000);
  rig.kill_hard();  // the off command at the end finds nobody
  const test_support::Ending end = test_support::wait_end_within(pid, kRunLimitMs);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(end, test_support::exited_with(6));
  const std::string err = test_support::read_file(dir / "stderr.txt");
  const std::string told = "the rig did not confirm PTT off (check that the transmitter is not left keyed)";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find(told), err.rfind(told)) << "told more than once: " << err;
  // Said while it ran, before the end: the rig is asked now and then.
  EXPECT_LT(err.find("IO error; the transmitter may be keyed"), err.find(told)) << err;
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens.back().row(1).substr(74, 4), "PTT?");
}

// The repeating CQ lets the rig go after each call without the hang (here
// far longer than the listening) and keys it again with the lead for the
// next; a key during the second call ends the repeating, the call goes on.
// "CQ ... de K1A" five times takes 13.05 s at speed setting 1.
TEST_F(HamlibRun, RepeatingCqUnkeysBetweenItsCalls) {
  const pid_t pid =
      start_live("<F2><wait 25000><Up>", {"--call", "K1A", "--cq-repeat", "5", "--ptt-hang", "30000"});
  EXPECT_EQ(wait_status(pid), 1);
  const auto events = read_log(dir / "ptt.log");
  ASSERT_EQ(events.size(), 4u) << test_support::read_file(dir / "ptt.log");
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].what, i % 2 ? "off" : "on") << i;
  // Each call keyed for its lead, its signal, the last tone's release, the
  // queued audio and the tail; the listening unkeyed for its 5 s.
  const double release_ms = 300 + 50 + 200;
  for (const size_t on : {0u, 2u}) EXPECT_NEAR(events[on + 1].ms - events[on].ms, 200 + 13050 + release_ms, 150) << on;
  EXPECT_NEAR(events[2].ms - events[1].ms, 5000, 150);
  EXPECT_EQ(rig.ptt(), 0);
}

// The mark: up while keyed, on every screen, back after a redraw, gone
// after the hang with the cells as they were.
TEST_F(HamlibRun, TxMarkFollowsTheKeyingOverRedrawsAndTheTuneUp) {
  // Script times add up from the start; "DE G4ABC" takes 5.8 s after the lead.
  const std::string keys =
      "<F3><snap>"                       // after the identification, within the hang
      "<wait 6300><F4><wait 100><snap>"  // the help screen drawn anew while keyed
      "<wait 5000><snap>"                // the hang has passed
      "<F5><wait 500><snap><Esc>";       // the tune-up screen
  std::vector<std::string> args = ptt_args();
  const auto r = test_support::run_mthell(dir, args, &keys, {}, nullptr, kRunLimitMs);
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 5u);
  const auto tx = [](const test_support::ScreenDump& s) { return s.row(1).substr(76, 2); };
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tx(r.screens[i]), "TX");
    EXPECT_EQ(r.screens[i].bg(77, 1), '4');
    EXPECT_EQ(r.screens[i].fg(78, 1), 'f');
  }
  EXPECT_NE(r.screens[3].row(10).find("Tune up signal being sent"), std::string::npos);
  EXPECT_EQ(r.screens[1].row(1).substr(0, 70), r.screens[2].row(1).substr(0, 70));
  // Gone with the cells as the screen drew them: the help screen's blanks,
  // and at the end the closing screen's.
  for (int i : {2, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tx(r.screens[i]), "  ");
    EXPECT_EQ(r.screens[i].bg(77, 1), '0');
    EXPECT_EQ(r.screens[i].fg(77, 1), r.screens[i].fg(70, 1));
  }
  EXPECT_EQ(rig.ptt(), 0);
}

// A card that cannot be opened at the start: nothing is keyed. The console
// says so and goes on; send says so in one line and sends nothing.
TEST_F(HamlibRun, NoCardAtTheStartKeysNothing) {
  std::vector<std::string> args = ptt_args();
  for (const char* a : {"--device", "No Such Card"}) args.push_back(a);
  const std::string keys = "HI<wait 500>";
  const auto console = test_support::run_mthell(dir, args, &keys, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(console.status, 1) << console.err;
  EXPECT_NE(console.err.find("No audio output: no audio output device is called \"No Such Card\""), std::string::npos)
      << console.err;
  EXPECT_NE(console.err.find("going on without keying the transmitter"), std::string::npos) << console.err;
  EXPECT_EQ(test_support::read_file(dir / "ptt.log"), "") << "keyed without audio";

  args.insert(args.begin(), "send");
  args.push_back("CQ");
  const auto send = test_support::run_mthell(dir, args, nullptr, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(send.status, 5) << send.err;
  EXPECT_EQ(send.err.rfind("mthell: No audio output: ", 0), 0u) << send.err;
  EXPECT_EQ(send.err.find('\n'), send.err.size() - 1) << "one line: " << send.err;
  EXPECT_EQ(test_support::read_file(dir / "ptt.log"), "") << "keyed without audio";
  EXPECT_EQ(rig.ptt(), 0);
}

// `send -` sends each character as it arrives and keys the rig for as long
// as text keeps coming: a pause shorter than the hang holds it, a longer
// one lets it go while the input is still open.
TEST_F(HamlibRun, SendFromAStreamKeysWhileTextComes) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  std::vector<std::string> args = {"send", "--ptt-hang", "1500"};
  for (const auto& a : ptt_args()) args.push_back(a);
  args.push_back("-");
  test_support::ProgramStart start(dir, args);
  start.stdin_fd = in[0];
  const pid_t pid = test_support::start_program(start);
  ::close(in[0]);
  const auto feed = [&](const char* text) { return ::write(in[1], text, std::strlen(text)) > 0; };
  ASSERT_TRUE(feed("E"));
  const bool keyed_first = rig.wait_for_ptt(1, 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(feed("\nE"));  // well within the hang of the first
  const bool let_go = rig.wait_for_ptt(0, 10000);
  ASSERT_TRUE(feed("T"));
  const bool keyed_again = rig.wait_for_ptt(1, 5000);
  ::close(in[1]);
  EXPECT_EQ(wait_status(pid), 0) << test_support::read_file(dir / "stderr.txt");
  EXPECT_TRUE(keyed_first) << "the first character waited for more input";
  EXPECT_TRUE(let_go) << "still keyed in a pause longer than the hang";
  EXPECT_TRUE(keyed_again);
  EXPECT_EQ(rig.ptt(), 0);
  const std::vector<PttEvent> log = read_log(dir / "ptt.log");
  ASSERT_EQ(log.size(), 4u) << "two keyed stretches: E E, then T";
  // The first stretch holds both E's and the space between them, and the
  // hang after them.
  EXPECT_GT(log[1].ms - log[0].ms, 200 + 600 + 1500);
}

struct Unreachable {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};
void PrintTo(const Unreachable& u, std::ostream* os) { *os << u.name; }

class PttUnreachable : public ::testing::TestWithParam<Unreachable> {
 protected:
  void SetUp() override {
    std::string why;
    if (!card.start(why)) GTEST_SKIP() << why;
  }
  // The case's options, a closed port put in, with the PTT log and a WAV.
  std::vector<std::string> args() const {
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
      if (a == "CLOSED") a = "127.0.0.1:" + std::to_string(closed);
    for (const char* a : {"--ptt-log", "ptt.log", "--wav", "out.wav"}) args.push_back(a);
    return args;
  }
  // What the program must say, the closed port put in.
  std::string says() const {
    std::string says = GetParam().says;
    const size_t at = says.find("CLOSED");
    if (at != std::string::npos) says.replace(at, 6, "127.0.0.1:" + std::to_string(closed));
    return says;
  }
  ptt_test::TestCard card;
  const int closed = ptt_test::closed_port();
};

TEST_P(PttUnreachable, SaysSoOnceAndTheRunGoesOnWithoutKeying) {
  const Unreachable& u = GetParam();
  const auto dir = test_support::scratch_dir(std::string("unreachable-") + u.name);
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  // The snap comes after the first ticks: a screen drawn from scratch gets
  // the mark back on the next tick.
  const std::string keys = "HI<wait 500><snap>";
  const auto r = test_support::run_mthell(dir, args(), &keys, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(says()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("mthell: PTT"), r.err.rfind("mthell: PTT")) << "told more than once: " << r.err;
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_EQ(r.screens[0].row(1).substr(74, 4), "PTT?");
  EXPECT_EQ(r.screens[1].row(1).substr(74, 4), "PTT?");
  EXPECT_EQ(test_support::read_file(dir / "ptt.log"), "") << "nothing was keyed";
  // The signal went out as without keying: no lead.
  const auto plain = test_support::scratch_dir(std::string("unreachable-plain-") + u.name);
  test_support::write_file(plain / "CALLSIGN.TXT", "G4ABC\n");
  const auto p = test_support::run_mthell(plain, {"--wav", "out.wav"}, &keys, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(test_support::read_file(dir / "out.wav"), test_support::read_file(plain / "out.wav"));
}

// send is there to transmit: a PTT it cannot have is an error, said in one
// line, and nothing is keyed or sent.
TEST_P(PttUnreachable, StopsSendBeforeAnythingIsSent) {
  const Unreachable& u = GetParam();
  const auto dir = test_support::scratch_dir(std::string("unreachable-send-") + u.name);
  std::vector<std::string> a = args();
  a.insert(a.begin(), "send");
  a.push_back("CQ");
  const auto r = test_support::run_mthell(dir, a, nullptr, {}, nullptr, kRunLimitMs);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find(says()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("mthell: PTT: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_NE(r.err.find("; nothing sent\n"), std::string::npos) << r.err;
  // Nothing was keyed or sent: no event log, no recording is left.
  EXPECT_FALSE(std::filesystem::exists(dir / "ptt.log")) << "an event log of nothing";
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << "a recording of nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PttUnreachable,
    ::testing::Values(
        Unreachable{"no_rigctld", {"--ptt", "hamlib", "--rig-port", "CLOSED"}, "at CLOSED: IO error (is rigctld running there?)"},
        Unreachable{"unknown_rig_model", {"--ptt", "hamlib", "--rig", "99999"}, "no rig model 99999"},
        Unreachable{"missing_serial_port", {"--ptt", "rts", "--ptt-port", "/nonexistent/ttyUSB0"},
                    "cannot open /nonexistent/ttyUSB0"},
        Unreachable{"not_a_serial_port", {"--ptt", "dtr", "--ptt-port", "/dev/null"}, "DTR of /dev/null"},
        Unreachable{"missing_hidraw_node", {"--ptt", "cm108", "--ptt-port", "/nonexistent/hidraw0"},
                    "cannot open /nonexistent/hidraw0"},
        Unreachable{"hidraw_node_refusing_reports", {"--ptt", "cm108", "--ptt-port", "/dev/full"},
                    "GPIO3 of /dev/full did not take the unkeyed level"},
        Unreachable{"no_such_gpio_chip", {"--ptt", "gpio", "--ptt-port", "gpiochip97:17"},
                    "there is no GPIO chip gpiochip97"}),
    [](const ::testing::TestParamInfo<Unreachable>& row) { return row.param.name; });

// Without a keying method the program runs as it always did.
TEST(PttNone, NoneAndVoxChangeNothing) {
  const std::string keys = "HI<F3>";
  std::string first;
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--ptt", "none"}, {"--ptt", "vox", "--ptt-lead", "900"}}) {
    const auto dir = test_support::scratch_dir("none-" + std::to_string(extra.size()));
    test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
    std::vector<std::string> args = extra;
    for (const char* a : {"--wav", "out.wav"}) args.push_back(a);
    const auto r = test_support::run_mthell(dir, args, &keys, {}, nullptr, kRunLimitMs);
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string wav = test_support::read_file(dir / "out.wav");
    if (first.empty()) first = wav;
    EXPECT_EQ(wav, first) << extra.size();
  }
}

}  // namespace
