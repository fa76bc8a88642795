// Key scripts: what a script types and when, its errors, and how snaps,
// waits and the closing Esc meet the program's looks for keys.
#include "platform/terminal/key_script.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_fixture.h"

namespace {

using platform::KeyScript;
using platform_test::ConsoleFixture;
namespace key = platform::key;
using Kind = KeyScript::Kind;

// One script event reduced to what these tests compare. The code is 0 for snaps and idles, since
// only a key carries one.
struct Entry {
  Kind kind;
  uint16_t code;
  uint64_t at_ms;
  // Compares all three fields, so the right key at the wrong time still fails a case.
  bool operator==(const Entry&) const = default;
};

// Keeps the order of the script's events, so a comparison checks sequence as well as content.
std::vector<Entry> entries(const KeyScript& s) {
  std::vector<Entry> out;
  for (const auto& e : s.events()) out.push_back({e.kind, e.code, e.at_ms});
  return out;
}

// The time defaults to 0, which lets cases without waits list bare codes.
Entry k(uint16_t code, uint64_t at_ms = 0) { return {Kind::kKey, code, at_ms}; }
Entry snap(uint64_t at_ms = 0) { return {Kind::kSnap, 0, at_ms}; }

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Entry. Codes print in hex and the stream goes back to decimal for the time: key 1e61@100.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << (e.kind == Kind::kKey ? "key " : e.kind == Kind::kSnap ? "snap " : "idle ") << std::hex << e.code
      << std::dec << "@" << e.at_ms;
}

struct ParseCase {
  const char* name;
  std::string script;
  std::vector<Entry> expected;
};

class KeyScriptParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KeyScriptParse, Entries) {
  const ParseCase& c = GetParam();
  KeyScript s;
  std::string error;
  ASSERT_TRUE(s.parse(c.script, error)) << error;
  EXPECT_EQ(entries(s), c.expected);
}

// A character's code holds its ASCII value in the low byte, as 0x61 for 'a' in 0x1E61. The
// literal_angle script splits as "<<", "a", "<<", "<F2>", ">": a doubled '<' types one, the third
// '<' in a row opens a name, and a '>' outside a name types itself.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptParse,
    ::testing::Values(
        ParseCase{"characters", "aB 1", {k(0x1E61), k(0x3042), k(0x3920), k(0x0231)}},
        ParseCase{"named_keys",
                  "<F1><f12><Esc><BS><enter><TAB><Up><pgdn><Del>",
                  {k(key::kF1), k(key::kF12), k(key::kEsc), k(key::kBackspace), k(key::kEnter), k(key::kTab),
                   k(key::kUp), k(key::kPgDn), k(key::kDel)}},
        ParseCase{"key_codes", "<0x5400><0xab><0X2D00>", {k(0x5400), k(0x00AB), k(0x2D00)}},
        ParseCase{"literal_angle", "<<a<<<F2>>", {k(0x333C), k(0x1E61), k(0x333C), k(key::kF2), k(0x343E)}},
        ParseCase{"line_breaks_ignored", "a\nb\r\n\nc", {k(0x1E61), k(0x3062), k(0x2E63)}},
        // Waits add up; each entry's time is the sum of the waits before it.
        ParseCase{"waits_add_up",
                  "a<wait 100>b<wait 50><wait 25>c<wait 0>d",
                  {k(0x1E61, 0), k(0x3062, 100), k(0x2E63, 175), k(0x2064, 175)}},
        ParseCase{"snaps_at_their_time", "x<snap><wait 10><SNAP>", {k(0x2D78), snap(0), snap(10)}},
        // A wait at the end keeps the script running until its time.
        ParseCase{"trailing_wait", "a<wait 500>", {k(0x1E61), {Kind::kIdle, 0, 500}}},
        ParseCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<ParseCase>& row) { return row.param.name; });

// A script that must be refused, with the two parts of the message that are pinned down; the rest
// of the wording is free to change.
struct ErrorCase {
  const char* name;
  std::string script;
  // Line and column, both counted from 1, with the closing colon and space so that 1:1 cannot
  // match 1:14.
  const char* position;  // the error's start
  const char* mentions;  // a word it must contain
};

class KeyScriptErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(KeyScriptErrors, ReportedWithLineAndColumn) {
  const ErrorCase& c = GetParam();
  KeyScript s;
  std::string error;
  EXPECT_FALSE(s.parse(c.script, error));
  // Searching backwards from index 0 can match only at index 0, so this is a prefix test.
  EXPECT_EQ(error.rfind(c.position, 0), 0u) << error;
  EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  // A refused script leaves nothing half parsed: the entries before the error, such as the "ab" of
  // "ab<F13>", are dropped too.
  EXPECT_TRUE(s.events().empty());
  EXPECT_TRUE(s.exhausted());
}

// Columns count characters of the text, not entries. In "<F1><wait 5>x<nope>" the first two
// entries take 4 and 8 characters and x is the 13th, so the error is at 14. Blank lines and
// leading spaces count as well, which puts <snapshot> at 3:3.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptErrors,
    ::testing::Values(ErrorCase{"unknown_name", "ab<F13>", "1:3: ", "<F13>"},
                      ErrorCase{"unknown_on_later_line", "abc\n\n  <snapshot>x", "3:3: ", "<snapshot>"},
                      ErrorCase{"column_counts_entries", "<F1><wait 5>x<nope>", "1:14: ", "<nope>"},
                      ErrorCase{"wait_without_time", "<wait>", "1:1: ", "wait"},
                      ErrorCase{"wait_not_a_number", "x\n<wait 1s>", "2:1: ", "wait"},
                      ErrorCase{"wait_too_long", "<wait 99999999999>", "1:1: ", "too long"},
                      ErrorCase{"code_without_digits", "<0x>", "1:1: ", "<0x>"},
                      ErrorCase{"code_too_wide", "<0x12345>", "1:1: ", "hex"},
                      ErrorCase{"code_zero", "<0x0000>", "1:1: ", "not 0"},
                      ErrorCase{"unclosed", "abc<def", "1:4: ", "<<"},
                      ErrorCase{"closed_only_on_next_line", "a<F2\n>", "1:2: ", "'>'"},
                      ErrorCase{"byte_beyond_ascii", "ok\n\xC3\xA9", "2:1: ", "0xc3"}),
    [](const ::testing::TestParamInfo<ErrorCase>& row) { return row.param.name; });

TEST(KeyScriptLoad, FileAndErrorsNameThePath) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("key-script-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.txt", bad = dir / "bad.txt";
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before load() opens it.
  std::ofstream(good) << "hi<F2>\n";
  std::ofstream(bad) << "hi\n<F99>\n";
  KeyScript s;
  std::string error;
  ASSERT_TRUE(s.load(good.string(), error)) << error;
  // h, i and F2; the newline at the end of the file types nothing.
  EXPECT_EQ(s.events().size(), 3u);
  EXPECT_FALSE(s.load(bad.string(), error));
  EXPECT_EQ(error.rfind(bad.string() + ":2:1: ", 0), 0u) << error;
  EXPECT_FALSE(s.load((dir / "missing.txt").string(), error));
  // A file that cannot be opened has no position to report, so the reason follows the path
  // directly.
  EXPECT_EQ(error.rfind((dir / "missing.txt").string() + ": ", 0), 0u) << error;
  std::filesystem::remove_all(dir);
}

// A script is typed text: up to its limit it loads, one byte more or an
// endless file is refused with the reason, without reading on.
TEST(KeyScriptLoad, SizeLimit) {
  const auto dir = std::filesystem::temp_directory_path() / ("key-script-limit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto at_limit = dir / "at_limit.txt", over = dir / "over.txt";
  std::ofstream(at_limit) << std::string(KeyScript::kMaxBytes, 'a');
  std::ofstream(over) << std::string(KeyScript::kMaxBytes + 1, 'a');
  KeyScript s;
  std::string error;
  ASSERT_TRUE(s.load(at_limit.string(), error)) << error;
  // Each byte is one plain character, so the number of events shows that nothing was cut off at
  // the limit.
  EXPECT_EQ(s.events().size(), KeyScript::kMaxBytes);
  // /dev/zero never reaches an end of file, so load() can return only by stopping at its own
  // limit.
  for (const std::string& path : {over.string(), std::string("/dev/zero")}) {
    EXPECT_FALSE(s.load(path, error));
    EXPECT_EQ(error, path + ": the key script is larger than 1 MiB");
  }
  std::filesystem::remove_all(dir);
}

// Runs a script against the console's keyboard calls on the fixture's clock. Looks for keys drive
// the script: they type what is due and take snaps, so the number and order of looks in a test
// matter.
class KeyScriptRun : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    // An unnamed temporary file, removed by the system once TearDown closes it.
    snaps = std::tmpfile();
    ASSERT_NE(snaps, nullptr);
  }
  void TearDown() override {
    std::fclose(snaps);
    ConsoleFixture::TearDown();
  }
  void start(const std::string& text) {
    std::string error;
    ASSERT_TRUE(script.parse(text, error)) << error;
    script.set_snap_output(snaps);
    platform::install_keys(&script);
  }
  // Reads every waiting key, as the console's key phase does.
  std::string read_all() {
    // Each kbhit() is also a look that lets the script type more, so this can return more keys
    // than were waiting at the start. Only the ASCII byte is kept.
    std::string typed;
    while (platform::kbhit()) typed += static_cast<char>(platform::bioskey(0) & 0xFF);
    return typed;
  }
  // The first row of every screen written, checking each screen's shape.
  std::vector<std::string> test_screens() {
    // A "--" line ends a screen; the lines gathered before it are that screen's rows.
    std::vector<std::string> first_rows;
    std::istringstream in(platform_test::read_back(snaps));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
      if (line != "--") {
        lines.push_back(line);
        continue;
      }
      EXPECT_EQ(lines.size(), 50u);
      if (!lines.empty()) first_rows.push_back(lines[0]);
      lines.clear();
    }
    // Rows left over after the last "--" would mean a screen was written only in part.
    EXPECT_TRUE(lines.empty());
    return first_rows;
  }

  KeyScript script;
  std::FILE* snaps = nullptr;
};

TEST_F(KeyScriptRun, KeysComeWhenTheirTimeHasCome) {
  start("ab<wait 100>c<wait 1>d");
  script.pump();
  EXPECT_EQ(read_all(), "ab");
  // One millisecond before c is due at 100; d follows at 101.
  clock.jump_to(99);
  EXPECT_EQ(read_all(), "");
  clock.jump_to(250);  // a late look gets everything due
  EXPECT_EQ(read_all(), "cd");
  EXPECT_TRUE(script.exhausted());
}

TEST_F(KeyScriptRun, SnapWaitsUntilTheKeysBeforeItWereRead) {
  start("A<snap>BC<snap>D");
  // bioskey(1) only peeks, so A stays in the queue and goes on holding the snap back.
  EXPECT_EQ(platform::bioskey(1), key::for_ascii('A'));
  // A still waits, so the snap is not taken, and B and C behind it wait too.
  EXPECT_EQ(script.snaps_taken(), 0u);
  EXPECT_EQ(platform::keys_waiting(), 1u);
  EXPECT_EQ(platform::bioskey(0) & 0xFF, 'A');
  // Drawn before the next look, because the snap records the screen as it is when taken.
  platform::screen().put_text("A");
  // The next look takes the snap, then types what follows it.
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(script.snaps_taken(), 1u);
  EXPECT_EQ(platform::keys_waiting(), 2u);
  EXPECT_EQ(platform::bioskey(0) & 0xFF, 'B');
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(script.snaps_taken(), 1u);  // C is still waiting
  EXPECT_EQ(platform::bioskey(0) & 0xFF, 'C');
  platform::screen().put_text("BC");
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(script.snaps_taken(), 2u);
  EXPECT_EQ(read_all(), "D");
  const auto screens = test_screens();
  ASSERT_EQ(screens.size(), 2u);
  // Rows are padded to 80 columns. The second text continues at the cursor, so its snap shows ABC.
  EXPECT_EQ(screens[0], "A" + std::string(79, ' '));
  EXPECT_EQ(screens[1], "ABC" + std::string(77, ' '));
}

TEST_F(KeyScriptRun, OneLookTakesAtMostOneSnap) {
  start("<F8><wait 10><snap><wait 5><snap>");
  EXPECT_EQ(platform::bioskey(0), key::kF8);
  clock.jump_to(350);  // both snaps are due now
  // No key is left to report, yet the look still takes the first of the two snaps.
  EXPECT_EQ(platform::kbhit(), 0);
  EXPECT_EQ(script.snaps_taken(), 1u);
  // A snap still to be taken keeps the script from being exhausted, even with no keys left.
  EXPECT_FALSE(script.exhausted());
  EXPECT_EQ(platform::kbhit(), 0);
  EXPECT_EQ(script.snaps_taken(), 2u);
  EXPECT_TRUE(script.exhausted());
  EXPECT_EQ(test_screens().size(), 2u);
}

TEST_F(KeyScriptRun, SnapWaitsForItsTime) {
  start("<wait 50><snap>x");
  EXPECT_EQ(platform::kbhit(), 0);
  EXPECT_EQ(script.snaps_taken(), 0u);
  clock.jump_to(50);
  // x is due at the same moment but stands behind the snap, so this one look takes the snap and
  // then types x.
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(script.snaps_taken(), 1u);
}

TEST_F(KeyScriptRun, WaitingForAKeyRunsProgramTimeOnInSteps) {
  start("<wait 150000>a<snap><snap>b");
  clock.jump_to(7);
  EXPECT_EQ(platform::getch(), 'a');
  // A single delay takes a 16-bit count of milliseconds, at most 65535, so a long wait is split.
  // From 7 to 150000 is 149993, that is 60000 + 60000 + 29993.
  EXPECT_EQ(clock.waits_ms, (std::vector<uint16_t>{60000, 60000, 29993}));
  // Snaps on the way are taken, each at its own look, without more time.
  EXPECT_EQ(platform::getch(), 'b');
  EXPECT_EQ(script.snaps_taken(), 2u);
  EXPECT_EQ(clock.waits_ms.size(), 3u);
  EXPECT_EQ(platform::getch(), 27);  // done: no key will come
  EXPECT_EQ(clock.waits_ms.size(), 3u);
}

TEST_F(KeyScriptRun, AFullTypeAheadHoldsKeysBackWithoutLosingAny) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  start(text);
  script.pump();
  // One pump fills the queue to its limit; the remaining keys stay in the script until reading
  // makes room.
  EXPECT_EQ(platform::keys_waiting(), platform::kTypeAhead);
  EXPECT_EQ(read_all(), text);
}

TEST_F(KeyScriptRun, ADoneScriptTypesOneEscWhenTheProgramWaits) {
  start("a");
  platform::set_waiting_for_keys(true);  // not done yet: no Esc
  EXPECT_EQ(platform::keys_waiting(), 0u);
  script.pump();
  platform::set_waiting_for_keys(true);  // done, but 'a' still waits
  EXPECT_EQ(read_all(), "a");
  platform::set_waiting_for_keys(false);
  // Not waiting for keys, the program gets no Esc although the script is done and the queue is
  // empty.
  EXPECT_EQ(platform::keys_waiting(), 0u);
  platform::set_waiting_for_keys(true);
  platform::set_waiting_for_keys(true);  // the Esc not read yet: no second
  EXPECT_EQ(platform::keys_waiting(), 1u);
  EXPECT_EQ(platform::bioskey(0), key::kEsc);
  platform::set_waiting_for_keys(true);  // read and waiting again: another
  EXPECT_EQ(platform::bioskey(0), key::kEsc);
}

TEST_F(KeyScriptRun, TrailingWaitKeepsTheScriptGoingUntilItsTime) {
  start("a<wait 500>");
  EXPECT_EQ(read_all(), "a");
  platform::set_waiting_for_keys(true);
  // The idle entry at 500 is still ahead, so the script is not done and no Esc is typed yet.
  EXPECT_EQ(platform::keys_waiting(), 0u);
  // The wait runs the clock on to the idle entry's time, and only then does the closing Esc come.
  EXPECT_EQ(platform::getch(), 27);
  EXPECT_EQ(clock.elapsed_ms(), 500u);
  platform::set_waiting_for_keys(true);
  EXPECT_EQ(platform::bioskey(0), key::kEsc);
}

}  // namespace
