// Files and streams as the operator's machine may leave them: a message file
// that is not a regular file, huge, or changed between two F8 presses; outputs
// on a full disk, past a file-size limit, on a pipe; standard streams closed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console/help_screen.h"
#include "platform/vgm/vgm_player.h"
#include "ptt/rigctld.h"
#include "ptt/test_card.h"
#include "support/run_program.h"
#include "support/small_filesystem.h"
#include "support/vgm_reader.h"
#include "support/wav_layout.h"

using console_test::pad;

namespace {

// Runs the program paced in real time in dir with a key script, calls
// `meanwhile` after `after_ms` while it runs, and returns its exit status.
template <typename Fn>
int run_realtime(const std::filesystem::path& dir, const std::string& keys, int after_ms, Fn meanwhile) {
  test_support::write_file(dir / "keys.txt", keys);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::freopen("/dev/null", "r", stdin);
    ::execl(MTHELL_BIN, MTHELL_BIN, "--keys", "keys.txt", "--screen", "screen.txt", "--realtime",
            static_cast<char*>(nullptr));
    ::_exit(121);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
  meanwhile();
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

class MessageFileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  }
  test_support::RunResult run(const std::string& keys) { return test_support::run_mthell(dir, {}, &keys); }
  std::filesystem::path dir;
};

TEST_F(MessageFileFaults, DirectoryOrFifoIsNoMessageFile) {
  for (const char* kind : {"directory", "fifo"}) {
    std::filesystem::remove_all(dir / "msg.txt");
    if (std::string(kind) == "directory")
      std::filesystem::create_directory(dir / "msg.txt");
    else
      ASSERT_EQ(::mkfifo((dir / "msg.txt").c_str(), 0600), 0);
    // A FIFO with no writer would block a plain open for ever.
    const auto r = run("<F8><snap> ");
    ASSERT_EQ(r.status, 1) << kind << r.err;
    ASSERT_GE(r.screens.size(), 1u);
    EXPECT_EQ(r.screens[0].row(20), pad("No Message File Available")) << kind;
  }
}

TEST_F(MessageFileFaults, HugeFileIsReadOnlyAsFarAsNeeded) {
  // A sparse file of 8 GiB: reading it through would take minutes.
  {
    std::ofstream f(dir / "msg.txt", std::ios::binary);
    f << "HELLO";
  }
  std::filesystem::resize_file(dir / "msg.txt", 8ULL << 30);
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = run("<F8><wait 10><snap><F6>");
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(r.status, 1) << r.err;
  std::filesystem::remove(dir / "msg.txt");
  EXPECT_LT(took, std::chrono::seconds(20));
  ASSERT_GE(r.screens.size(), 1u);
  // "ELLO", then the NUL bytes that follow end the buffer's text.
  EXPECT_EQ(r.screens[0].row(20), pad("ELLO"));
}

TEST_F(MessageFileFaults, EachF8ReadsTheFileAsItIsThen) {
  test_support::write_file(dir / "msg.txt", "FIRST");
  // Paced in real time, so the file can change while the program runs.
  EXPECT_EQ(run_realtime(dir, "<F8><wait 100><snap><wait 1500><F8><wait 100><snap><F6>", 800,
                         [&] { test_support::write_file(dir / "msg.txt", "SECOND"); }),
            1);
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_GE(screens.size(), 2u);
  // The first F8 sent FIRST; after the second, SECOND is on its way.
  EXPECT_EQ(screens[1].row(20), pad("ECOND"));
}

TEST_F(MessageFileFaults, RemovedFileGivesThePromptAgain) {
  test_support::write_file(dir / "msg.txt", "AB");
  EXPECT_EQ(run_realtime(dir, "<F8><wait 1200><F8><snap> ", 500, [&] { std::filesystem::remove(dir / "msg.txt"); }),
            1);
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_GE(screens.size(), 1u);
  EXPECT_EQ(screens[0].row(20), pad("No Message File Available"));
}

TEST_F(MessageFileFaults, CallSignFileRemovedWhileRunningChangesNothing) {
  // The call sign is read once at start; F2 goes on using it. The file goes
  // as soon as the start-up has closed it, however long starting takes (an
  // emulated machine takes more than a second).
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (dir / "CALLSIGN.TXT").c_str(), IN_CLOSE_NOWRITE), 0);
  EXPECT_EQ(run_realtime(dir, "<wait 600><F2><wait 10><snap><F6>", 0,
                         [&] {
                           pollfd read_and_closed{watch, POLLIN, 0};
                           ::poll(&read_and_closed, 1, 60000);
                           std::filesystem::remove(dir / "CALLSIGN.TXT");
                         }),
            1);
  ::close(watch);
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_GE(screens.size(), 1u);
  EXPECT_EQ(screens[0].row(20).substr(0, 29), "Q CQ CQ CQ CQ CQ CQ de G4ABC ");
}

TEST_F(MessageFileFaults, FullDiskWhileRecordingIsSaidOnceAndSendingGoesOn) {
  // A file-size limit of 64 KiB: the WAV fills up about 0.7 s into the run.
  test_support::write_file(dir / "keys.txt", "HELLO WORLD<wait 5000><snap>");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("stderr.txt", "w", stderr);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::execl(MTHELL_BIN, MTHELL_BIN, "--keys", "keys.txt", "--screen", "screen.txt", "--wav", "out.wav",
            static_cast<char*>(nullptr));
    ::_exit(121);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  // Esc ended the session; the status tells that an output failed.
  EXPECT_EQ(WEXITSTATUS(st), 4);
  const std::string err = test_support::read_file(dir / "stderr.txt");
  EXPECT_EQ(err, "mthell: cannot write out.wav: File too large\n");
  // The whole text went out: the transmit area is empty at the end.
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_GE(screens.size(), 1u);
  EXPECT_EQ(screens[0].row(20), pad(""));
  // What was recorded is a valid file: the header counts the data it holds.
  const std::string wav = test_support::read_file(dir / "out.wav");
  ASSERT_GT(wav.size(), 44u);
  const uint32_t riff = static_cast<uint8_t>(wav[4]) | static_cast<uint8_t>(wav[5]) << 8 |
                        static_cast<uint8_t>(wav[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(wav[7])) << 24;
  EXPECT_EQ(riff + 8, wav.size());
}

// What a send of this text records is the same, byte for byte, on every run.
const std::string& send_text() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 20; ++i) t += "CQ CQ DE G4ABC ";
    return t;
  }();
  return text;
}

bool vgm_plays(const std::filesystem::path& p) {
  const std::string s = test_support::read_file(p);
  const std::vector<uint8_t> b(s.begin(), s.end());
  audio::VgmStream stream;
  std::string error;
  uint64_t samples = 0;
  return audio::parse_vgm_header(b, stream, error) && audio::play_vgm(stream, nullptr, nullptr, samples, error) &&
         test_support::le32(s, 4) + 4 == s.size();
}

struct OutputCase {
  const char* name;
  // Output options; "{pipe}" is the write end of a pipe, "disk/" a small
  // filesystem that fills up early in the run.
  std::vector<std::string> outputs;
  rlim_t size_limit;  // bytes, 0 for none
  int status;
  std::vector<std::string> errors;  // the lines on stderr, in order
  std::vector<std::string> intact;  // outputs that hold the whole run, as a run without faults makes them
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Each output that fails is named with its cause, the run's status says that
// one failed (4), or that it could not be created (2, before anything is
// sent), and what each output holds stays valid: the outputs that did not
// fail hold the whole run.
class OutputFaults : public ::testing::TestWithParam<OutputCase> {
 protected:
  static void SetUpTestSuite() {
    reference = test_support::scratch_dir("output-faults-reference");
    const auto r = test_support::run_mthell(
        reference, {"send", "--no-device", "--wav", "out.wav", "--capture", "out.vgm", "--png", "out.png", send_text()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static std::filesystem::path reference;
};
std::filesystem::path OutputFaults::reference;

std::string replaced(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
  return s;
}

TEST_P(OutputFaults, EachFailureNamedTheRestIntact) {
  const OutputCase& c = GetParam();
  const auto dir = test_support::scratch_dir(std::string("output-faults-") + c.name);
  test_support::SmallFilesystem disk(dir / "disk", 256 * 1024);
  const bool needs_disk = std::any_of(c.outputs.begin(), c.outputs.end(),
                                      [](const std::string& o) { return o.starts_with("disk/"); });
  if (needs_disk && !disk.ok()) GTEST_SKIP() << "a small filesystem needs the right to mount a tmpfs";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string pipe_path = "/dev/fd/" + std::to_string(pipe_fds[1]);
  std::vector<std::string> args = {"send", "--no-device"};
  for (const std::string& o : c.outputs) args.push_back(replaced(o, "{pipe}", pipe_path));
  args.push_back(send_text());
  const rlim_t limit = c.size_limit;
  const auto r = test_support::run_mthell(dir, args, nullptr, [limit] {
    if (limit == 0) return;
    const rlimit l{limit, limit};
    setrlimit(RLIMIT_FSIZE, &l);
  });
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  EXPECT_EQ(r.status, c.status) << r.err;
  std::string errors;
  for (const std::string& e : c.errors) errors += "mthell: " + replaced(e, "{pipe}", pipe_path) + "\n";
  EXPECT_EQ(r.err, errors);
  for (const std::string& name : c.intact) {
    const std::string ext = std::filesystem::path(name).extension().string();
    EXPECT_TRUE(test_support::read_file(dir / name) == test_support::read_file(reference / ("out" + ext)))
        << name << " does not hold the whole run";
  }
  // What a failed output holds up to its failure stays a valid file; a
  // picture is written whole at the end, or not at all.
  for (const std::string& o : c.outputs) {
    if (o.ends_with(".png") && !o.starts_with("/dev/") && std::find(c.intact.begin(), c.intact.end(), o) == c.intact.end()) {
      EXPECT_FALSE(std::filesystem::exists(dir / o)) << "a cut picture: " << o;
    }
  }
  for (const std::string& o : c.outputs) {
    if (o.starts_with("/dev/") || o.starts_with("{") || o.starts_with("-") || !std::filesystem::exists(dir / o)) continue;
    if (o.ends_with(".wav")) {
      EXPECT_EQ(test_support::wav_layout(dir / o).problem, "") << o;
    } else if (o.ends_with(".vgm")) {
      EXPECT_TRUE(vgm_plays(dir / o)) << o;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFaults,
    ::testing::Values(
        // Every output cut at a file-size limit of 64 KiB: each is named.
        OutputCase{"size_limit_cuts_every_output",
                   {"--wav", "out.wav", "--capture", "out.vgm", "--png", "out.png"},
                   64 * 1024,
                   4,
                   {"cannot write out.wav: File too large", "cannot write out.vgm: File too large",
                    "cannot write out.png: File too large"},
                   {}},
        // The disk under the WAV fills up: the capture and the picture go on.
        OutputCase{"full_disk_stops_only_its_output",
                   {"--wav", "disk/out.wav", "--capture", "out.vgm", "--png", "out.png"},
                   0,
                   4,
                   {"cannot write disk/out.wav: No space left on device"},
                   {"out.vgm", "out.png"}},
        OutputCase{"picture_on_a_full_device",
                   {"--wav", "out.wav", "--png", "/dev/full"},
                   0,
                   4,
                   {"cannot write /dev/full: No space left on device"},
                   {"out.wav"}},
        // Outputs that cannot be created stop the run before anything is sent.
        OutputCase{"wav_on_a_full_device", {"--wav", "/dev/full"}, 0, 2,
                   {"cannot write /dev/full: No space left on device"}, {}},
        OutputCase{"capture_on_a_full_device", {"--capture", "/dev/full"}, 0, 2,
                   {"cannot write /dev/full: No space left on device"}, {}},
        OutputCase{"capture_into_a_pipe", {"--capture", "{pipe}"}, 0, 2,
                   {"cannot write {pipe}: a capture needs a file it can seek in, not a pipe"}, {}},
        OutputCase{"wav_into_a_pipe", {"--wav", "{pipe}"}, 0, 2,
                   {"cannot write {pipe}: a recording needs a file it can seek in, not a pipe"}, {}},
        OutputCase{"wav_without_a_name", {"--wav", ""}, 0, 2,
                   {"--wav needs a file name, not '' (try 'mthell send --help')"}, {}}),
    [](const ::testing::TestParamInfo<OutputCase>& row) { return row.param.name; });

class OutputFaultsElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  }
  std::filesystem::path dir;
};

// render-vgm past a file-size limit: no death by SIGXFSZ (status 153), but
// the cause, status 4 and a valid WAV up to the limit.
TEST_F(OutputFaultsElsewhere, RenderVgmAtAFileSizeLimit) {
  auto r = test_support::run_mthell(dir, {"send", "--no-device", "--capture", "in.vgm", send_text()});
  ASSERT_EQ(r.status, 0) << r.err;
  r = test_support::run_mthell(dir, {"render-vgm", "in.vgm", "out.wav"}, nullptr, [] {
    const rlimit l{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &l);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "mthell: cannot write out.wav: File too large\n");
  const auto layout = test_support::wav_layout(dir / "out.wav");
  EXPECT_EQ(layout.problem, "");
  EXPECT_GT(layout.frames, 20000u);
}

TEST_F(OutputFaultsElsewhere, ScreenDumpsOnAFullDevice) {
  test_support::write_file(dir / "keys.txt", "HELLO<snap><wait 500><snap>");
  const auto r = test_support::run_mthell(dir, {"--keys", "keys.txt", "--screen", "/dev/full", "--no-device"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "mthell: cannot write /dev/full: No space left on device\n");
}

TEST_F(OutputFaultsElsewhere, PttLogOnAFullDevice) {
  if (!ptt_test::Rigctld::installed()) GTEST_SKIP() << "rigctld is not installed";
  // The keyed transmitter plays on a card.
  ptt_test::TestCard card;
  std::string why;
  if (!card.start(why)) GTEST_SKIP() << why;
  ptt_test::Rigctld rig;
  ASSERT_TRUE(rig.start());
  const auto r = test_support::run_mthell(
      dir, {"send", "--ptt", "hamlib", "--rig-port", rig.address(), "--ptt-log", "/dev/full", "E"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "mthell: cannot write /dev/full: No space left on device\n");
  EXPECT_EQ(rig.ptt(), 0);
}

struct ClosedCase {
  const char* name;
  std::vector<int> closed;  // descriptors closed when the program starts
  std::vector<std::string> args;
  int status;
  bool card = false;  // the run needs a sound card
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

// Started with standard streams closed, the program neither waits on a
// library's socket as if it were its input nor writes a message into a file
// that took a stream's number.
TEST_P(ClosedStreams, RunEndsAndNothingStraysIntoTheFiles) {
  const ClosedCase& c = GetParam();
  // A keyed transmitter tries its rig only with a card to play on.
  ptt_test::TestCard card;
  std::string why;
  if (c.card && !card.start(why)) GTEST_SKIP() << why;
  const auto dir = test_support::scratch_dir(std::string("closed-streams-") + c.name);
  test_support::write_file(dir / "CALLSIGN.TXT", "G4ABC\n");
  const std::string rig = "127.0.0.1:" + std::to_string(ptt_test::closed_port());
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(replaced(a, "{rig}", rig));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    std::vector<char*> argv{const_cast<char*>(MTHELL_BIN)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (const int fd : c.closed) close(fd);
    execv(MTHELL_BIN, argv.data());
    _exit(121);
  }
  int st = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      FAIL() << "the program hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), c.status);
  if (std::filesystem::exists(dir / "out.wav")) {
    EXPECT_EQ(test_support::wav_layout(dir / "out.wav").problem, "");
    EXPECT_EQ(test_support::read_file(dir / "out.wav").find("mthell"), std::string::npos) << "a message in the WAV";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreams,
    ::testing::Values(ClosedCase{"send_from_closed_input", {0}, {"send", "--no-device", "-"}, 0},
                      // An empty script types Esc at its end.
                      ClosedCase{"keys_from_closed_input", {0}, {"--keys", "-", "--no-device"}, 1},
                      // The rig cannot be reached: the error goes to stderr, not the WAV.
                      ClosedCase{"all_three_closed",
                                 {0, 1, 2},
                                 {"send", "--wav", "out.wav", "--ptt", "hamlib", "--rig-port", "{rig}", "E"},
                                 5,
                                 true}),
    [](const ::testing::TestParamInfo<ClosedCase>& row) { return row.param.name; });

}  // namespace
