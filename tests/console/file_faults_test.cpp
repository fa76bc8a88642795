// The message file as the operator's disk may hold it: not a regular file,
// huge, or changed between two F8 presses.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
  test_support::write_file(dir / "keys.txt", "<F8><wait 100><snap><wait 1500><F8><wait 100><snap><F6>");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::freopen("/dev/null", "r", stdin);
    ::execl(MTHELL_BIN, MTHELL_BIN, "--keys", "keys.txt", "--screen", "screen.txt", "--realtime",
            static_cast<char*>(nullptr));
    ::_exit(121);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  test_support::write_file(dir / "msg.txt", "SECOND");
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_GE(screens.size(), 2u);
  // The first F8 sent FIRST; after the second, SECOND is on its way.
  EXPECT_EQ(screens[1].row(20), pad("ECOND"));
}

TEST_F(MessageFileFaults, RemovedFileGivesThePromptAgain) {
  test_support::write_file(dir / "msg.txt", "AB");
  test_support::write_file(dir / "keys.txt", "<F8><wait 1200><F8><snap> ");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::freopen("/dev/null", "r", stdin);
    ::execl(MTHELL_BIN, MTHELL_BIN, "--keys", "keys.txt", "--screen", "screen.txt", "--realtime",
            static_cast<char*>(nullptr));
    ::_exit(121);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::filesystem::remove(dir / "msg.txt");
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 1);
  const auto screens = test_support::parse_screens(test_support::read_file(dir / "screen.txt"));
  ASSERT_GE(screens.size(), 1u);
  EXPECT_EQ(screens[0].row(20), pad("No Message File Available"));
}

}  // namespace
