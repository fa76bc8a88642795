// What the console puts on the air for what the operator gives it: the
// message file's and a macro's line ends, Backspace, the buffer's limit. Each
// run is held against a run of what should go out instead, tone by tone as
// the chip was told to sound them.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "console/console_run.h"
#include "support/vgm_reader.h"

namespace {

using console_test::ConsoleRun;
using test_support::KeyedTone;

bool same_tones(const std::vector<KeyedTone>& a, const std::vector<KeyedTone>& b, std::string& why) {
  if (a.size() != b.size()) {
    why = std::to_string(a.size()) + " tones against " + std::to_string(b.size());
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ch != b[i].ch || a[i].fnum != b[i].fnum || a[i].block != b[i].block || a[i].on_ms != b[i].on_ms ||
        a[i].off_ms != b[i].off_ms) {
      why = "tone " + std::to_string(i) + " on channel " + std::to_string(a[i].ch) + " at " +
            std::to_string(a[i].on_ms) + " ms against channel " + std::to_string(b[i].ch) + " at " +
            std::to_string(b[i].on_ms) + " ms";
      return false;
    }
  }
  return true;
}

struct LineEndCase {
  const char* name;
  const char* file;     // the message file
  const char* on_air;   // a message file of the text that must go out instead
  std::vector<std::string> shown;  // the transmit area's rows once the first character has gone
};
void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class MessageLineEnds : public ConsoleRun, public ::testing::WithParamInterface<LineEndCase> {};

// A line end between two words goes out as one space, or the words would
// run together on the air; elsewhere it sends nothing. The transmit area
// keeps showing the line break.
TEST_P(MessageLineEnds, BetweenTwoWordsIsOneSpace) {
  const LineEndCase& c = GetParam();
  test_support::write_file(dir / "msg.txt", c.on_air);
  ASSERT_EQ(run_captured("<F8>").status, 1);
  const auto expected = test_support::keyed_tones(writes);
  ASSERT_FALSE(expected.empty());

  test_support::write_file(dir / "msg.txt", c.file);
  const auto r = run_captured("<F8><wait 1><snap>");
  ASSERT_EQ(r.status, 1) << r.err;
  std::string why;
  EXPECT_TRUE(same_tones(test_support::keyed_tones(writes), expected, why)) << why;
  ASSERT_GE(r.screens.size(), 1u);
  for (size_t i = 0; i < 4; ++i) {
    const std::string row = i < c.shown.size() ? c.shown[i] : "";
    EXPECT_EQ(r.screens[0].row(20 + static_cast<int>(i)), row + std::string(80 - row.size(), ' ')) << "row " << 20 + i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MessageLineEnds,
    ::testing::Values(LineEndCase{"two_lines", "LINE ONE\nLINE TWO\n", "LINE ONE LINE TWO", {"INE ONE", "LINE TWO"}},
                      LineEndCase{"crlf", "CQ CQ\r\nDE G4ABC\r\n", "CQ CQ DE G4ABC", {"Q CQ", "DE G4ABC"}},
                      LineEndCase{"blank_line_between", "CQ\n\nDE\n", "CQ DE", {"Q", "", "DE"}},
                      LineEndCase{"after_a_space", "CQ \nDE", "CQ DE", {"Q ", "DE"}},
                      LineEndCase{"before_a_space", "CQ\n DE", "CQ DE", {"Q", " DE"}},
                      LineEndCase{"leading_and_trailing", "\nCQ\n\n", "CQ", {"Q"}},
                      LineEndCase{"punctuation_is_a_word", "599.\nK", "599. K", {"99.", "K"}}),
    [](const ::testing::TestParamInfo<LineEndCase>& case_info) { return std::string(case_info.param.name); });

// A macro's <FILE:> text is read as F8 reads the message file.
TEST_F(ConsoleRun, MacroFileTextSendsItsLineEndsAsSpaces) {
  test_support::write_file(dir / "reply.txt", "UR RST 599\nNAME JIM\n");
  ASSERT_EQ(run("<F1>", {"--macro-f1", "<FILE:reply.txt> K", "--capture", (dir / "a.vgm").string()}).status, 1);
  const auto got = test_support::keyed_tones(test_support::read_vgm_writes(test_support::read_file(dir / "a.vgm")));
  ASSERT_EQ(run("<F1>", {"--macro-f1", "UR RST 599 NAME JIM K", "--capture", (dir / "b.vgm").string()}).status, 1);
  const auto expected = test_support::keyed_tones(test_support::read_vgm_writes(test_support::read_file(dir / "b.vgm")));
  std::string why;
  EXPECT_TRUE(same_tones(got, expected, why)) << why;
}

struct EntryCase {
  const char* name;
  const char* ending;  // the key that closes the second entry
  const char* call;    // the other station's call afterwards
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class OtherCallEntry : public ConsoleRun, public ::testing::WithParamInterface<EntryCase> {};

// The entry of the other station's call is the operator's own line: Enter
// takes it, Tab or Esc leaves the call as it was (the entry starts from it).
// Esc there cancels the entry only; the program and its buffer go on (and
// <CALL> shows which call is in force).
TEST_P(OtherCallEntry, EnterTakesTabAndEscLeave) {
  const EntryCase& c = GetParam();
  const auto r = run(std::string("AB<Tab>G0AAA<Enter><Tab><BS><BS><BS><BS><BS>DL1XYZ") + c.ending + "<F1><snap>", {"--macro-f1", "<CALL>K"});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 2u) << "the program ended early";
  EXPECT_EQ(r.screens[0].row(20), "AB" + std::string(c.call) + "K" + std::string(77 - std::strlen(c.call), ' '));
  EXPECT_EQ(r.screens[0].row(24), std::string(80, ' ')) << "the entry line stays open";
}

INSTANTIATE_TEST_SUITE_P(Endings, OtherCallEntry,
                         ::testing::Values(EntryCase{"enter", "<Enter>", "DL1XYZ"}, EntryCase{"tab", "<Tab>", "G0AAA"},
                                           EntryCase{"esc", "<Esc>", "G0AAA"}),
                         [](const ::testing::TestParamInfo<EntryCase>& case_info) { return std::string(case_info.param.name); });

struct BackspaceCase {
  const char* name;
  const char* keys;
  const char* on_air;  // typed instead, for the tones that must go out; "" for none
  const char* shown;   // the transmit area's first row at the snap after the keys
};
void PrintTo(const BackspaceCase& c, std::ostream* os) { *os << c.name; }

class Backspace : public ConsoleRun, public ::testing::WithParamInterface<BackspaceCase> {};

// Backspace takes back the last character not yet sent, the only one too:
// what is taken back never sounds, and the transmit area shows what is left.
// Backspace ends the key phase: the keys behind it wait until the next
// character has gone.
TEST_P(Backspace, TakesBackWhatHasNotGone) {
  const BackspaceCase& c = GetParam();
  std::vector<KeyedTone> expected;
  if (*c.on_air) {
    ASSERT_EQ(run_captured(c.on_air).status, 1);
    expected = test_support::keyed_tones(writes);
  }
  const auto r = run_captured(std::string(c.keys) + "<snap>");
  ASSERT_EQ(r.status, 1) << r.err;
  std::string why;
  EXPECT_TRUE(same_tones(test_support::keyed_tones(writes), expected, why)) << why;
  ASSERT_GE(r.screens.size(), 1u);
  const std::string left = c.shown;
  EXPECT_EQ(r.screens[0].row(20), left + std::string(80 - left.size(), ' '));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Backspace,
    ::testing::Values(BackspaceCase{"the_only_character", "X<BS>", "", ""},
                      BackspaceCase{"the_only_one_shown", "X<BS><wait 1000>", "", ""},
                      BackspaceCase{"the_last_of_two", "XY<BS>", "X", ""},
                      BackspaceCase{"the_second_after_a_character_went", "XY<BS><BS>", "X", ""},
                      BackspaceCase{"one_of_three_then_typing", "XYZ<BS>Q", "XYQ", "YQ"},
                      BackspaceCase{"more_than_there_are", "X<BS><BS><BS>", "", ""}),
    [](const ::testing::TestParamInfo<BackspaceCase>& case_info) { return std::string(case_info.param.name); });

// A macro goes into the buffer as typed text does, up to the typing limit
// of 319 characters: the rest is dropped, and typing after it adds nothing.
TEST_F(ConsoleRun, OverlongMacroFillsTheBufferToTheTypingLimit) {
  const std::string macro(400, 'm');
  const auto r = run("<F1>Z<snap>", {"--macro-f1", macro});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_GE(r.screens.size(), 1u);
  for (int row = 20; row <= 22; ++row) EXPECT_EQ(r.screens[0].row(row), std::string(80, 'm')) << row;
  EXPECT_EQ(r.screens[0].row(23), std::string(79, 'm') + " ") << "319 characters, no Z";
}

// A <FILE:> whose file is missing adds nothing: the operator is told once,
// when the macro is sent, and the rest of the macro goes in.
TEST_F(ConsoleRun, MacroFileThatIsMissingIsSaidOnceWhenSent) {
  const auto r = run("<F1><snap>", {"--macro-f1", "<FILE:none.txt>K <FILE:none.txt>"});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "mthell: macro F1: no file none.txt, <FILE:none.txt> added nothing\n");
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_EQ(r.screens[0].row(20), "K" + std::string(79, ' '));
}

}  // namespace
