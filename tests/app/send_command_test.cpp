// `mthell send` as it is run from a shell: its text given as arguments, as
// "-" or as nothing with the text on standard input, sends the same signal
// (the register capture compared byte for byte) with line ends as spaces and
// what it cannot send left out with one warning; and an endless input is
// taken a block at a time, as a key script is refused past its size limit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_process.h"
#include "support/run_program.h"
#include "support/wav_layout.h"

namespace {

struct Form {
  const char* name;
  std::vector<std::string> args;  // after "send --capture out.vgm"
  const char* input;              // standard input, nullptr: none
  const char* same_as;            // the text given whole after "--"
  const char* says;               // all of stderr
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class SendForms : public ::testing::TestWithParam<Form> {};

TEST_P(SendForms, SendTheSameSignal) {
  const Form& f = GetParam();
  const auto dir = test_support::scratch_dir(std::string("send-form-") + f.name);
  const auto ref = test_support::run_mthell(dir, {"send", "--capture", "ref.vgm", "--", f.same_as});
  ASSERT_EQ(ref.status, 0) << ref.err;
  std::vector<std::string> args = {"send", "--capture", "out.vgm"};
  args.insert(args.end(), f.args.begin(), f.args.end());
  const std::string input = f.input ? f.input : "";
  const auto r = test_support::run_mthell(dir, args, nullptr, {}, f.input ? &input : nullptr);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, f.says);
  const std::string out = test_support::read_file(dir / "out.vgm");
  EXPECT_GT(out.size(), 256u);
  EXPECT_TRUE(out == test_support::read_file(dir / "ref.vgm")) << "not the signal of \"" << f.same_as << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SendForms,
    ::testing::Values(
        Form{"dash_is_standard_input_not_text", {"-"}, "HELLO\n", "HELLO", ""},
        Form{"no_text_is_standard_input", {}, "HELLO\n", "HELLO", ""},
        Form{"line_ends_are_spaces", {"-"}, "LINE ONE\nLINE TWO\n", "LINE ONE LINE TWO", ""},
        Form{"crlf_line_ends", {"-"}, "LINE ONE\r\nLINE TWO\r\n", "LINE ONE LINE TWO", ""},
        Form{"texts_joined_by_spaces", {"CQ", "CQ", "DE", "G4ABC"}, nullptr, "CQ CQ DE G4ABC", ""},
        Form{"line_end_in_a_text", {"CQ\nDE G4ABC"}, nullptr, "CQ DE G4ABC", ""},
        Form{"outside_ascii_in_a_text", {"Gr\xc3\xbc\xc3\x9f" "e"}, nullptr, "Gre",
             "mthell: 2 characters outside printable ASCII were not sent\n"},
        Form{"outside_ascii_on_standard_input", {"-"}, "\xc3\xa9t\xc3\xa9\n", "t",
             "mthell: 2 characters outside printable ASCII were not sent\n"},
        Form{"one_character_left_out", {"A\x01" "B"}, nullptr, "AB",
             "mthell: 1 character outside printable ASCII was not sent\n"}),
    [](const ::testing::TestParamInfo<Form>& row) { return row.param.name; });

// Runs mthell with standard input from a pipe that a thread fills with
// `bytes` NULs; returns the exit status, with stderr and the peak resident
// size of the program.
int run_fed(const std::filesystem::path& dir, std::vector<std::string> args, size_t bytes, std::string& err,
            long& peak_kib) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  test_support::ProgramStart start(dir, std::move(args));
  start.stdin_fd = fds[0];
  const pid_t pid = test_support::start_program(start);
  ::close(fds[0]);
  std::thread writer([fd = fds[1], bytes] {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string block(1 << 16, '\0');
    for (size_t left = bytes; left > 0;) {
      const ssize_t n = ::write(fd, block.data(), std::min(left, block.size()));
      if (n <= 0) break;
      left -= static_cast<size_t>(n);
    }
    ::close(fd);
  });
  int st = 0;
  rusage usage{};
  ::wait4(pid, &st, 0, &usage);
  writer.join();
  err = test_support::read_file(dir / "stderr.txt");
  peak_kib = usage.ru_maxrss;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Far more input than the program may hold: it is taken a block at a time
// and counted, never gathered.
constexpr size_t kFlood = size_t{256} << 20;
constexpr long kMostKib = 128 << 10;

TEST(SendFlood, EndlessInputIsStreamedNotHeld) {
  const auto dir = test_support::scratch_dir("send-flood");
  std::string err;
  long peak_kib = 0;
  const int status = run_fed(dir, {"send", "--wav", "out.wav", "-"}, kFlood, err, peak_kib);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "mthell: " + std::to_string(kFlood) + " characters outside printable ASCII were not sent\n");
  EXPECT_LT(peak_kib, kMostKib) << "the program held its input";
}

TEST(SendFlood, KeyScriptPastItsLimitIsRefused) {
  const auto dir = test_support::scratch_dir("keys-flood");
  for (const char* path : {"/dev/zero", "-"}) {
    SCOPED_TRACE(path);
    std::string err;
    long peak_kib = 0;
    const int status = run_fed(dir, {"--keys", path}, kFlood, err, peak_kib);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find(std::string(path) + ": the key script is larger than 1 MiB"), std::string::npos) << err;
    EXPECT_LT(peak_kib, kMostKib);
  }
}

// Into files only, program time stands still while the input has nothing:
// a signal then still ends the run, with what was sent recorded whole.
TEST(SendStream, SignalWhileWaitingForInputEndsTheRun) {
  const auto dir = test_support::scratch_dir("send-stream-signal");
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    std::freopen("stderr.txt", "w", stderr);
    ::execl(MTHELL_BIN, MTHELL_BIN, "send", "--wav", "out.wav", "--rate", "49716", "-", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], "E", 1), 1);
  // E, 350 ms of signal with the silence before it, takes a moment to render;
  // then the program waits for more.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(pid, SIGTERM);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(in[1]);
  ASSERT_TRUE(WIFEXITED(st)) << "ended by the signal itself";
  EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM) << test_support::read_file(dir / "stderr.txt");
  const auto layout = test_support::wav_layout(dir / "out.wav");
  EXPECT_EQ(layout.problem, "");
  EXPECT_GE(layout.frames, 49716u * 350 / 1000) << "E was not sent while the input stayed open";
}

// What cannot be sent is skipped as fast as it is read, also where the
// program keeps to real time: no idle wait per block of it. 4 MiB of NULs
// before an E leave the same recording as the E alone.
TEST(SendStream, LeftOutInputTakesNoTimeOnTheAir) {
  const auto dir = test_support::scratch_dir("send-stream-left-out");
  const std::vector<std::string> args = {"send", "--realtime", "--no-device", "--wav", "out.wav", "--rate", "49716", "-"};
  const std::string e = "E";
  auto r = test_support::run_mthell(dir, args, nullptr, {}, &e);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string alone = test_support::read_file(dir / "out.wav");
  const uint64_t alone_frames = test_support::wav_layout(dir / "out.wav").frames;
  const std::string nuls = std::string(4 << 20, '\0') + "E";
  r = test_support::run_mthell(dir, args, nullptr, {}, &nuls);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "mthell: 4194304 characters outside printable ASCII were not sent\n");
  EXPECT_EQ(test_support::wav_layout(dir / "out.wav").frames, alone_frames);
  EXPECT_TRUE(test_support::read_file(dir / "out.wav") == alone) << "the NULs took time on the air";
}

}  // namespace
