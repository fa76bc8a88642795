// The message file as the operator's disk may hold it: not a regular file,
// huge, or changed between two F8 presses.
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
#include <string>
#include <thread>

#include "console/help_screen.h"
#include "support/run_program.h"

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
  EXPECT_EQ(WEXITSTATUS(st), 1);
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

}  // namespace
