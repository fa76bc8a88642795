// The console's key dispatch and screens, through scripted runs of the real
// program: keys from a script, the screen read back cell by cell.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "audio/audio_test_util.h"
#include "console/console_run.h"
#include "console/help_screen.h"
#include "support/run_program.h"

using console_test::help_rows;
using console_test::pad;
using test_support::RunResult;
using test_support::ScreenDump;

namespace {

using ConsoleRun = console_test::ConsoleRun;

// Rows 20 to 23 as text.
std::vector<std::string> transmit_area(const ScreenDump& s) {
  return {s.row(20), s.row(21), s.row(22), s.row(23)};
}

// 80 cells of one background and text colour, as the dump writes them.
std::string colour_row(const char* bg_fg) {
  std::string c;
  for (int i = 0; i < 80; ++i) c += bg_fg;
  return c;
}

std::vector<std::string> area(std::vector<std::string> lines) {
  lines.resize(4);
  for (auto& l : lines) l = pad(l);
  return lines;
}

TEST_F(ConsoleRun, FirstScreenAndClosingScreen) {
  const RunResult r = run("<snap>");
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 2u);
  const ScreenDump& first = r.screens[0];
  const auto help = help_rows(1, true, true);
  for (int row = 1; row <= 19; ++row) EXPECT_EQ(first.row(row), help[row - 1]) << "row " << row;
  EXPECT_EQ(transmit_area(first), area({}));
  EXPECT_EQ(first.row(24), pad(""));
  EXPECT_EQ(first.row(25), pad(""));
  // Light grey on black above and below; the transmit area cyan, cleared while
  // the help screen's light grey was still chosen.
  for (int row = 1; row <= 25; ++row) {
    const bool tx = row >= 20 && row <= 23;
    EXPECT_EQ(first.colours[row - 1], colour_row(tx ? "37" : "07")) << "row " << row;
  }
  // After Esc: a cleared screen, white on black, and the closing line.
  const ScreenDump& last = r.screens[1];
  EXPECT_EQ(last.row(1), pad("Screen returned to normal"));
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(last.row(row), pad("")) << row;
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(last.colours[row - 1], colour_row("0f")) << row;
}

struct ScriptCase {
  const char* name;
  const char* msg_file;  // nullptr: none
  std::string keys;
  // Expected rows 20 to 23 at each snap, in order.
  std::vector<std::vector<std::string>> areas;
};

// Test names and failures show the case by its name.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ConsoleScripts : public ConsoleRun, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ConsoleScripts, TransmitAreaAtEachSnap) {
  const ScriptCase& c = GetParam();
  if (c.msg_file) test_support::write_file(dir / "msg.txt", c.msg_file);
  const RunResult r = run(c.keys);
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), c.areas.size() + 1) << r.err;
  for (size_t i = 0; i < c.areas.size(); ++i)
    EXPECT_EQ(transmit_area(r.screens[i]), area(c.areas[i])) << c.name << ", snap " << i + 1;
}

const std::string k319(319, 'k');
const std::string k500(500, 'm');

INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleScripts,
    ::testing::Values(
        // Two keys typed during one character are both handled before the next.
        ScriptCase{"typed_ahead", nullptr, "A<snap>BC<snap><wait 200><snap>",
                   {{"A"}, {"ABC"}, {"BC"}}},
        // A character stands first while it is sent; it goes with the redraw after.
        ScriptCase{"sent_then_removed", nullptr, "HI<snap><wait 10><snap>", {{"HI"}, {"I"}}},
        // Keys behind a Backspace wait for the pass after the next transmit step.
        ScriptCase{"keys_behind_backspace", nullptr, "ABC<BS>D<snap>", {{"BD"}}},
        ScriptCase{"backspace_on_empty", nullptr, "<BS>X<snap>", {{"X"}}},
        // 319 characters is the limit for typing; more keys are dropped.
        ScriptCase{"typing_limit", nullptr, k319 + "ZZ<snap>",
                   {{std::string(80, 'k'), std::string(80, 'k'), std::string(80, 'k'),
                     std::string(79, 'k')}}},
        // F8 fills 320; typing is accepted again once two have gone.
        ScriptCase{"message_file_limit", k500.c_str(), "<F8><wait 100>Z<wait 400>Y<wait 10><snap>",
                   {{std::string(80, 'm'), std::string(80, 'm'), std::string(80, 'm'),
                     std::string(78, 'm') + "Y"}}},
        ScriptCase{"message_replaces", "0123456789", "HELLO WORLD AGAIN<F8><wait 10><snap>",
                   {{"123456789"}}},
        // F8 draws nothing, and an empty buffer is never redrawn.
        ScriptCase{"message_empty", "", "HELLO<F8><wait 10><snap>", {{"HELLO"}}},
        ScriptCase{"message_crlf", "AB\r\nCD\r\n\x1aIGNORED", "<F8><wait 10><snap>",
                   {{"B", "CD"}}},
        // F6 clears buffer and area.
        ScriptCase{"clear", nullptr, "ABC<F6><snap>", {{}}},
        // F9, F7 and F4 show the area empty while the buffer keeps its text.
        ScriptCase{"redraw_keeps_buffer", nullptr, "ABC<F9><snap><wait 10><snap>",
                   {{}, {"BC"}}}),
    [](const ::testing::TestParamInfo<ScriptCase>& row) { return row.param.name; });

TEST_F(ConsoleRun, SpeedSettingCyclesAndModesToggle) {
  const RunResult r = run("<F4><snap><F4><snap><F4><snap><F4><snap><F9><snap><F7><snap><F9><F7><snap>");
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 8u);
  const int speeds[] = {2, 3, 4, 1};
  for (int i = 0; i < 4; ++i) {
    const auto help = help_rows(speeds[i], true, true);
    for (int row = 1; row <= 19; ++row) EXPECT_EQ(r.screens[i].row(row), help[row - 1]) << i << "/" << row;
  }
  EXPECT_EQ(r.screens[4].row(17), help_rows(1, false, true)[16]);
  EXPECT_EQ(r.screens[5].row(18), help_rows(1, false, false)[17]);
  EXPECT_EQ(r.screens[6].row(17), help_rows(1, true, true)[16]);
  EXPECT_EQ(r.screens[6].row(18), help_rows(1, true, true)[17]);
}

TEST_F(ConsoleRun, MissingChipIsReportedAndTheConsoleRunsOn) {
  const RunResult r = run("<snap> <snap>", {"--no-chip"});
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 3u);
  EXPECT_EQ(r.screens[0].row(1), pad("ERROR: FM not detected"));
  EXPECT_EQ(r.screens[0].row(2), pad("Press any key to return"));
  EXPECT_EQ(r.screens[1].row(1), help_rows(1, true, true)[0]);
}

TEST_F(ConsoleRun, BackspaceOnEmptyBufferDrawsNothing) {
  const RunResult r = run("<BS><snap>");
  ASSERT_EQ(r.screens.size(), 2u);
  // Still the colours of the first clear: nothing cleared the area since.
  EXPECT_EQ(r.screens[0].fg(1, 20), '7');
  EXPECT_EQ(r.screens[0].bg(1, 20), '3');
}

TEST_F(ConsoleRun, TypedTextIsWhiteOnCyan) {
  const RunResult r = run("Q<snap>");
  ASSERT_EQ(r.screens.size(), 2u);
  for (int row = 20; row <= 23; ++row)
    for (int col = 1; col <= 80; col += 13) {
      EXPECT_EQ(r.screens[0].bg(col, row), '3');
      EXPECT_EQ(r.screens[0].fg(col, row), 'f');
    }
  EXPECT_EQ(r.screens[0].bg(1, 24), '0');
}

TEST_F(ConsoleRun, MissingMessageFilePromptsAndKeysWaitForTheNextPass) {
  const RunResult r = run("AB<F8> C<snap>");
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.screens.size(), 2u);
  // The messages follow the text at the cursor; the space answered the prompt;
  // C waited behind it and came after the transmit step.
  EXPECT_EQ(transmit_area(r.screens[0]), area({"BC"}));
  const RunResult r2 = run("AB<F8><snap>");
  ASSERT_GE(r2.screens.size(), 1u);
  EXPECT_EQ(transmit_area(r2.screens[0]), area({"ABNo Message File Available", "Press Spacebar to continue"}));
}

TEST_F(ConsoleRun, UpperCaseMessageFileNameIsFoundToo) {
  test_support::write_file(dir / "MSG.TXT", "XY");
  const RunResult r = run("<F8><wait 10><snap>");
  ASSERT_EQ(r.screens.size(), 2u);
  EXPECT_EQ(transmit_area(r.screens[0]), area({"Y"}));
}

TEST_F(ConsoleRun, BytesAboveAsciiAreShownThenSkippedWithoutAWait) {
  test_support::write_file(dir / "msg.txt", "A\xE9Z");
  const RunResult r = run("<F8><wait 10><snap><wait 5><snap>");
  ASSERT_EQ(r.screens.size(), 3u);
  // Code page 437 shows 0xE9 as the Greek capital theta.
  EXPECT_EQ(r.screens[0].row(20), "\u0398Z" + std::string(78, ' '));
  // The skipped byte took no time: Z is already on its way at the next look.
  EXPECT_EQ(transmit_area(r.screens[1]), area({"Z"}));
}

TEST_F(ConsoleRun, EscWithTextEndsAtOnceEscAloneAfterOneIdleWait) {
  struct Case {
    const char* keys;
    long samples;  // at the chip's own rate
  };
  for (const Case& c : {Case{"ABC<Esc>", 0}, Case{"<Esc>", 1243}, Case{"<Esc><F2>", 0}}) {
    const RunResult r = run(c.keys, {"--wav", (dir / "out.wav").string(), "--rate", "49716"});
    ASSERT_EQ(r.status, 1) << r.err;
    const audio_test::Wav wav = audio_test::read_wav((dir / "out.wav").string());
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(static_cast<long>(wav.samples.size()), c.samples) << c.keys;
    EXPECT_EQ(r.screens.back().row(1), pad("Screen returned to normal"));
  }
}

TEST_F(ConsoleRun, TextBelowTheAreaRunsOnAndScrollsTheWholeScreen) {
  // Eight lines: after the first character the rest runs from row 20 down past
  // row 25, and the whole screen, help screen included, moves up.
  test_support::write_file(dir / "msg.txt", "a\nb\nc\nd\ne\nf\ng\nh");
  const RunResult r = run("<F8><wait 10><snap>");
  ASSERT_EQ(r.screens.size(), 2u);
  const ScreenDump& s = r.screens[0];
  // Printed: "\nb\nc\nd\ne\nf\ng\nh" from row 20: the newline first, b on 21 ...
  // h would be on row 27: two scrolls.
  EXPECT_EQ(s.row(25), pad("h"));
  EXPECT_EQ(s.row(24), pad("g"));
  EXPECT_EQ(s.row(19), pad("b"));
  EXPECT_EQ(s.row(1), help_rows(1, true, true)[2]);  // the backspace hint, moved up two rows
  // The rows that came in at the bottom are not cyan.
  EXPECT_EQ(s.bg(1, 25), '0');
}

}  // namespace
