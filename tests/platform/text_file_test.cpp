// Text-mode files: what reading drops and where it stops, token reads, names
// that are not regular files, and writing that replaces a file whole.
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each test runs in an empty directory made the current one, so bare names such as "f.txt"
// suffice. put stores raw bytes without the text layer and read_all fetches them through it, so a
// difference between the two is the layer's doing. The current directory belongs to the whole
// process, which is why it is put back after each test.
class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal below clears
    // what an earlier run with the same id left.
    dir = std::filesystem::temp_directory_path() / ("mthell-textfile-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    // Leave the directory before removing it: the next SetUp asks for the current path, which
    // fails once that directory is gone.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  static void put(const char* name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the caller opens it.
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string read_all(const char* name) {
    platform::TextFile* f = platform::text_open(name, "rt");
    if (!f) return "<cannot open>";
    std::string s;
    // c is an int so that byte 0xFF, which one case below reads, stays distinct from EOF.
    for (int c; (c = platform::text_getc(f)) != EOF;) s += static_cast<char>(c);
    platform::text_close(f);
    return s;
  }
  std::filesystem::path dir, previous;
};

TEST_F(TextFiles, ReadingDropsCarriageReturnsAndStopsAtCtrlZ) {
  struct Case {
    std::string bytes, read;
  };
  // The case with a zero byte gives its length, 3, because a string built from the bare literal
  // would end at the zero.
  for (const Case& c : {Case{"AB\r\nCD\r\n", "AB\nCD\n"}, Case{"x\ry", "xy"}, Case{"one\x1atwo", "one"},
                        Case{"", ""}, Case{std::string("a\0b", 3), std::string("a\0b", 3)},
                        Case{"\xff\xe9", "\xff\xe9"}}) {
    put("f.txt", c.bytes);
    EXPECT_EQ(read_all("f.txt"), c.read);
  }
}

TEST_F(TextFiles, TokensSkipWhitespaceAndReportOverlongOnes) {
  put("t.txt", "  \r\n G4ABC \r\n rest\n");
  platform::TextFile* f = platform::text_open("t.txt", "rt");
  ASSERT_NE(f, nullptr);
  char tok[10];
  // Starts true, so the check below shows that a token that fits clears it.
  bool too_long = true;
  ASSERT_EQ(platform::text_scan_token(f, tok, sizeof tok, &too_long), 1);
  EXPECT_STREQ(tok, "G4ABC");
  EXPECT_FALSE(too_long);
  // The whitespace after the token has been consumed, up to the next token.
  EXPECT_EQ(platform::text_getc(f), 'r');
  platform::text_close(f);

  put("long.txt", "ABCDEFGHIJKL\n");
  f = platform::text_open("long.txt", "rt");
  // An overlong token still counts as read (1); only the flag tells. Of 12 letters, 9 and the
  // terminator fill tok.
  EXPECT_EQ(platform::text_scan_token(f, tok, sizeof tok, &too_long), 1);
  EXPECT_TRUE(too_long);
  EXPECT_EQ(std::string(tok).size(), 9u);  // never past the field
  platform::text_close(f);

  put("blank.txt", " \t\r\n\x1aX");
  f = platform::text_open("blank.txt", "rt");
  EXPECT_EQ(platform::text_scan_token(f, tok, sizeof tok, &too_long), 0);
  platform::text_close(f);
}

TEST_F(TextFiles, OnlyRegularFilesOpen) {
  std::filesystem::create_directory("adir");
  ASSERT_EQ(::mkfifo("afifo", 0600), 0);
  EXPECT_TRUE(platform::file_exists("adir"));
  EXPECT_EQ(platform::text_open("adir", "rt"), nullptr);
  EXPECT_EQ(platform::text_open("adir", "wt"), nullptr);
  // A FIFO would block the program until a writer came.
  EXPECT_EQ(platform::text_open("afifo", "rt"), nullptr);
  EXPECT_EQ(platform::text_open("missing", "rt"), nullptr);
  EXPECT_FALSE(platform::file_exists("missing"));
}

TEST_F(TextFiles, WritingCreatesOrEmpties) {
  // Longer than the new text, so a file not emptied would show its old tail.
  put("w.txt", "old content that is longer");
  platform::TextFile* f = platform::text_open("w.txt", "wt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform::text_write(f, "K1AB"), 1);
  EXPECT_EQ(platform::text_write(f, "\n"), 1);
  EXPECT_EQ(platform::text_close(f), 1);
  std::ifstream in("w.txt", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s, "K1AB\n");
}

// A write that does not reach the disk whole (here a file-size limit of 4
// bytes) leaves the old file as it was and no new file beside it.
TEST_F(TextFiles, AFailedWriteLeavesTheOldFile) {
  put("w.txt", "OLD1\n");
  // The size limit and the ignored signal hold for a whole process, so a child takes them on.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ would kill the child; ignored, it lets the write fail with an error
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::TextFile* f = platform::text_open("w.txt", "wt");
    if (!f) _exit(2);
    platform::text_write(f, "K1ABCD\n");
    // _exit skips the fixture's TearDown, which would delete the directory the parent still has to
    // inspect.
    _exit(platform::text_close(f) == 0 ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 open failed, 3 the failed write was reported as done";
  EXPECT_EQ(read_all("w.txt"), "OLD1\n");
  // Only w.txt may be there; a leftover partial file would make the count 2.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(".")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(TextFiles, AFullDiskIsReportedAtClose) {
  // /dev/full takes the open and fails every write.
  class FullFs final : public platform::FileSystem {
   public:
    bool exists(const char*) override { return true; }
    std::FILE* open(const char*, const char*) override { return std::fopen("/dev/full", "w"); }
  } full;
  platform::install_file_system(&full);
  platform::TextFile* f = platform::text_open("x", "wt");
  ASSERT_NE(f, nullptr);
  platform::text_write(f, "K1AB\n");
  EXPECT_EQ(platform::text_close(f), 0);
  // full is a local object, so its pointer must not stay installed after the test.
  platform::install_file_system(nullptr);
}

}  // namespace
