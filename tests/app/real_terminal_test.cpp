// The real program in a real terminal (tmux): typed keys, the screen as the
// operator sees it, and the terminal handed back on Esc and on a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ptt/rigctld.h"
#include "support/program_process.h"
#include "support/run_program.h"

namespace {

std::string sh(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A tmux server of our own (its own socket), ended with the test.
class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
    sock = "mthell-test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!sock.empty()) sh(tmux() + " kill-server 2>/dev/null");
  }
  std::string tmux() const { return "tmux -L " + sock; }
  // env: variables for the program (e.g. "TERM=linux").
  void start(const std::string& args, const std::string& env = "") {
    const std::string cmd = "cd " + dir.string() + " && " + env + " " + MTHELL_BIN + " " + args +
                            "; echo EXIT=\\$?; sleep 60";
    sh(tmux() + " new-session -d -x 90 -y 28 -s t \"" + cmd + "\"");
  }
  std::string screen() { return sh(tmux() + " capture-pane -p -t t"); }
  void keys(const std::string& k) { sh(tmux() + " send-keys -t t " + k); }
  // Keys one at a time with a pause between them, as a person types.
  void type(const std::vector<std::string>& ks, int gap_ms) {
    for (size_t i = 0; i < ks.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
      keys(ks[i]);
    }
  }
  // Waits until the screen holds text, or a few seconds (tries x 50 ms) have passed.
  bool wait_for(const std::string& text, int tries = 100) {
    for (int i = 0; i < tries; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until row (1-based) of the screen reads text, trailing blanks cut.
  bool wait_for_row(int row, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      const std::string s = screen();
      size_t from = 0;
      for (int r = 1; r < row && from != std::string::npos; ++r) {
        from = s.find('\n', from);
        if (from != std::string::npos) ++from;
      }
      if (from != std::string::npos) {
        std::string line = s.substr(from, s.find('\n', from) - from);
        line.erase(line.find_last_not_of(' ') + 1);
        if (line == text) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  pid_t program_pid() {
    const std::string pane = sh(tmux() + " display-message -p -t t '#{pane_pid}'");
    return static_cast<pid_t>(std::atoi(sh("pgrep -P " + pane).c_str()));
  }
  std::filesystem::path dir;
  std::string sock;
};

TEST_F(Tmux, TypedTextFunctionKeysAndTheClosingLine) {
  start("--no-device");
  ASSERT_TRUE(wait_for("C O N C U R R E N T   M T H E L L")) << screen();
  EXPECT_TRUE(wait_for("Current Speed Setting =  1"));
  EXPECT_TRUE(wait_for("USB Mode"));
  // The first character is on its way; the rest waits in the transmit area.
  keys("'HELLO WORLD'");
  EXPECT_TRUE(wait_for("ELLO WORLD")) << screen();
  keys("F4");
  EXPECT_TRUE(wait_for("Current Speed Setting =  2")) << screen();
  keys("F9");
  EXPECT_TRUE(wait_for("LSB Mode")) << screen();
  keys("F7");
  EXPECT_TRUE(wait_for("Big Text Mode")) << screen();
  keys("Escape");
  ASSERT_TRUE(wait_for("EXIT=1")) << screen();
  const std::string s = screen();
  EXPECT_NE(s.find("Screen returned to normal"), std::string::npos) << s;
  // The console screen has gone: the terminal is the shell's again.
  EXPECT_EQ(s.find("Hit F2 to send CQ"), std::string::npos) << s;
}

// The first run on a machine without a sound server: one line on the
// screen with the cause and what to do (list the cards, or run without one),
// not wrapped in the middle of a word; a key goes on to the console.
TEST_F(Tmux, NoSoundCardIsOneLineWithWhatToDo) {
  test_support::write_file(dir / "empty-alsa.conf", "");
  start("", "PULSE_SERVER=unix:/nonexistent SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=" + (dir / "empty-alsa.conf").string());
  ASSERT_TRUE(wait_for("Press any key")) << screen();
  const std::string s = screen();
  const size_t at = s.find("No audio output");
  ASSERT_NE(at, std::string::npos) << s;
  const std::string line = s.substr(at, s.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" - see --list-devices, or --no-device")) << line;
  EXPECT_LE(line.size(), 80u) << line;
  keys("Space");
  EXPECT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  keys("Escape");
  EXPECT_TRUE(wait_for("EXIT=1")) << screen();
}

// An unknown macro tag is said on stderr before the console opens, which the
// operator does not see there: the console says it too.
TEST_F(Tmux, UnknownMacroTagIsSaidInTheConsole) {
  start("--no-device --macro-f11 '<FOO> K'");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  EXPECT_TRUE(wait_for("macro F11: unknown tag <FOO> is sent as it stands")) << screen();
  keys("Escape");
  EXPECT_TRUE(wait_for("EXIT=1")) << screen();
}

TEST_F(Tmux, SignalFromOutsideHandsTheTerminalBack) {
  start("--no-device");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  keys("F5");  // in the middle of the tune-up
  ASSERT_TRUE(wait_for("Tune up signal being sent")) << screen();
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(wait_for("EXIT=143")) << screen();
  EXPECT_EQ(screen().find("Tune up signal being sent"), std::string::npos) << screen();
}

TEST_F(Tmux, TooSmallTerminalSaysSoAndSendingGoesOn) {
  start("--no-device");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  sh(tmux() + " resize-window -t t -x 60 -y 20");
  EXPECT_TRUE(wait_for("80x25")) << screen();
  sh(tmux() + " resize-window -t t -x 90 -y 28");
  EXPECT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  keys("Escape");
  EXPECT_TRUE(wait_for("EXIT=1")) << screen();
}

TEST_F(Tmux, ClosedTerminalEndsTheProgramWithItsRecordingComplete) {
  // The wrapper outlives the hang-up to tell how the program ended.
  const std::string cmd = "cd " + dir.string() + " && trap '' HUP; " + MTHELL_BIN +
                          " --no-device --wav out.wav; echo \\$? > status.txt";
  sh(tmux() + " new-session -d -x 90 -y 28 -s t \"" + cmd + "\"");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  keys("F5");
  ASSERT_TRUE(wait_for("Tune up signal being sent")) << screen();
  sh(tmux() + " kill-session -t t");
  for (int i = 0; i < 100 && !std::filesystem::exists(dir / "status.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(dir / "status.txt"));
  EXPECT_EQ(test_support::read_file(dir / "status.txt"), "129\n");
  const std::string wav = test_support::read_file(dir / "out.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  // The header counts the data that is there.
  const uint32_t riff = static_cast<uint8_t>(wav[4]) | static_cast<uint8_t>(wav[5]) << 8 |
                        static_cast<uint8_t>(wav[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(wav[7])) << 24;
  EXPECT_EQ(riff + 8, wav.size());
}

// Keys typed while a slow character goes out are read as they come, each
// with its own time: an Esc typed between other keys is an Esc (the program
// ends), not the start of an escape sequence that swallows the keys after it.
TEST_F(Tmux, KeysTypedDuringACharacterEachArrive) {
  start("--no-device");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  type({"F4", "F4", "F4"}, 100);
  ASSERT_TRUE(wait_for("Current Speed Setting =  4")) << screen();
  // 'A' takes seconds at speed 4: once it shows in the transmit area it is
  // going out, and the rest is typed meanwhile.
  keys("A");
  ASSERT_TRUE(wait_for_row(20, "A")) << screen();
  type({"Escape", "O", "K", "Z"}, 200);
  EXPECT_TRUE(wait_for("EXIT=1", 300)) << screen();
  EXPECT_NE(screen().find("Screen returned to normal"), std::string::npos) << screen();
}

// A function key's sequence split after its Esc, as a slow link delivers it,
// is still the function key, not an Esc that ends the program and some text.
TEST_F(Tmux, FunctionKeySplitByASlowLinkIsThatKey) {
  start("--no-device");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  keys("-l '[15~'");
  ASSERT_TRUE(wait_for("Tune up signal being sent")) << screen();
  keys("x");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  EXPECT_EQ(screen().find("EXIT="), std::string::npos) << screen();
  keys("Escape");
  EXPECT_TRUE(wait_for("EXIT=1")) << screen();
}

// Function keys that the terminal's description lacks (tmux sends its own
// sequences whatever TERM the program is given) still work.
TEST_F(Tmux, FunctionKeysMissingFromTheTerminalDescription) {
  struct Case {
    const char* term;
    const char* key;
    const char* shows;
  };
  const Case cases[] = {
      {"linux", "F4", "Current Speed Setting =  2"},
      {"vt100", "F7", "Big Text Mode"},
      {"vt100", "F9", "LSB Mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.key);
    start("--no-device", std::string("TERM=") + c.term);
    ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
    keys(c.key);
    EXPECT_TRUE(wait_for(c.shows)) << screen();
    keys("Escape");
    EXPECT_TRUE(wait_for("EXIT=1")) << screen();
    sh(tmux() + " kill-session -t t");
  }
}

// A terminal that cannot place the cursor cannot show the console: one line
// says so, and the status is that of a usage error.
TEST_F(Tmux, TerminalWithoutCursorAddressingIsRefused) {
  start("--no-device", "TERM=dumb");
  ASSERT_TRUE(wait_for("EXIT=")) << screen();
  const std::string s = sh(tmux() + " capture-pane -p -J -t t");  // wrapped lines joined
  EXPECT_NE(s.find("EXIT=2"), std::string::npos) << s;
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = s.find('\n', from)) != std::string::npos; from = end + 1)
    if (end > from) lines.push_back(s.substr(from, end - from));
  ASSERT_EQ(lines.size(), 2u) << s;
  EXPECT_NE(lines[0].find("cannot show the console"), std::string::npos) << s;
}

// The one stop watcher acts within a tick at the terminal too: recorded at
// 192 kHz, the file gains a tick and what it and its converter hold back
// (some 30 to 40 ms) after the signal; in the middle of the tune-up.
TEST_F(Tmux, SignalIsActedOnWithinATick) {
  start("--no-device --wav out.wav --rate 192000");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  keys("F5");
  ASSERT_TRUE(wait_for("Tune up signal being sent")) << screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long at = test_support::stop_signal_and_go_on(program_pid(), dir / "out.wav", SIGTERM);
  ASSERT_TRUE(wait_for("EXIT=143")) << screen();
  ASSERT_GT(at, 0);
  EXPECT_LT((test_support::wav_frames(dir / "out.wav") - at) * 1000.0 / 192000, 60.0);
}

// send's progress line on the terminal is ended before anything else is
// said: an output failing on the way and the end by a signal each start a
// line of their own (the shell's EXIT line stands for the prompt).
TEST_F(Tmux, SendProgressLineIsEndedBeforeWhatFollows) {
  struct Case {
    const char* shell_before;
    const char* args;
    int signo;
    const char* line_start;
  };
  const Case cases[] = {
      {"ulimit -f 40;", "--no-device --wav out.wav", 0, "mthell: cannot write out.wav: File too large"},
      {"", "--no-device --realtime", SIGTERM, "EXIT=143"},
  };
  // One session of its own keeps the server up between the cases.
  sh(tmux() + " new-session -d -s keep 'sleep 120'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_start);
    sh(tmux() + " kill-session -t t 2>/dev/null");
    start(std::string("send ") + c.args + " 'CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ CQ'", c.shell_before);
    ASSERT_TRUE(wait_for("sent ")) << screen();
    if (c.signo != 0) ::kill(program_pid(), c.signo);
    ASSERT_TRUE(wait_for("EXIT=")) << screen();
    const std::string s = "\n" + screen();
    EXPECT_NE(s.find(std::string("\n") + c.line_start), std::string::npos) << s;
  }
}

// A stop from outside, under a shell's job control: the terminal goes back
// to the shell as it was, and fg takes it again with the screen drawn anew.
TEST_F(Tmux, StopHandsTheTerminalToTheShellAndFgTakesItBack) {
  sh(tmux() + " new-session -d -x 90 -y 28 -s t 'bash --norc --noprofile -i'");
  keys("'cd " + dir.string() + " && " + MTHELL_BIN + " --no-device' Enter");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  ::kill(program_pid(), SIGTSTP);
  ASSERT_TRUE(wait_for("Stopped")) << screen();
  EXPECT_EQ(screen().find("Hit F2 to send CQ"), std::string::npos) << screen();
  keys("fg Enter");
  ASSERT_TRUE(wait_for("Hit F2 to send CQ")) << screen();
  EXPECT_NE(screen().find("C O N C U R R E N T   M T H E L L"), std::string::npos) << screen();
  keys("Escape");
  EXPECT_TRUE(wait_for("Screen returned to normal")) << screen();
}

struct TermType {
  const char* name;
  const char* term;
  const char* says;
};
void PrintTo(const TermType& t, std::ostream* os) { *os << t.name; }

class UnusableTerminal : public Tmux, public ::testing::WithParamInterface<TermType> {};

// Refused before the transmitter keying is set up: the console would be
// drawn nowhere while typed keys still send and key the rig.
TEST_P(UnusableTerminal, IsRefusedBeforeTheTransmitterIsSetUp) {
  if (!ptt_test::Rigctld::installed()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  ptt_test::Rigctld rig;
  ASSERT_TRUE(rig.start());
  // No --no-device: a keyed transmitter plays on the sound card, which is
  // not asked for either.
  start("--ptt hamlib --rig-port " + rig.address() + " --ptt-log ptt.log",
        std::string("TERM=") + GetParam().term);
  ASSERT_TRUE(wait_for("EXIT=2")) << screen();
  EXPECT_NE(screen().find(GetParam().says), std::string::npos) << screen();
  EXPECT_FALSE(std::filesystem::exists(dir / "ptt.log")) << "the keying was set up";
  EXPECT_EQ(rig.ptt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, UnusableTerminal,
    ::testing::Values(TermType{"dumb", "dumb", "cannot show the console: it cannot place the cursor"},
                      TermType{"unknown", "no-such-terminal", "cannot use the terminal of type 'no-such-terminal'"}),
    [](const ::testing::TestParamInfo<TermType>& row) { return row.param.name; });

TEST(NoTerminal, ConsoleRefusesWithoutATerminalOrScript) {
  const auto dir = test_support::scratch_dir("noterm");
  const auto r = test_support::run_mthell(dir, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--keys"), std::string::npos) << r.err;
}

}  // namespace
