// The tune-up signal on F5, through scripted runs with a register capture.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "console/console_run.h"
#include "console/help_screen.h"

using console_test::help_rows;
using console_test::pad;
using test_support::KeyedTone;
using test_support::RunResult;

namespace {

using TuneUpRun = console_test::ConsoleRun;

struct Block {
  double on_ms, off_ms;
};

struct TuneCase {
  const char* name;
  const char* keys;
  std::vector<Block> blocks;  // each: seven tones keyed together
  int lowest_hz;              // the grid: seven rows 40 Hz apart
  int help_speed;             // the speed the help screen shows afterwards
};

// Test names and failures show the case by its name.
void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.name; }

class TuneUpCases : public TuneUpRun, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(TuneUpCases, BlocksTonesAndScreenAfterwards) {
  const TuneCase& c = GetParam();
  const RunResult r = run_captured(c.keys);
  ASSERT_EQ(r.status, 1) << r.err;
  const std::vector<KeyedTone> tones = test_support::keyed_tones(writes);
  ASSERT_EQ(tones.size(), 7 * c.blocks.size()) << c.name;
  for (size_t b = 0; b < c.blocks.size(); ++b) {
    std::vector<int> freqs;
    for (size_t i = 0; i < 7; ++i) {
      const KeyedTone& t = tones[7 * b + i];
      EXPECT_NEAR(t.on_ms, c.blocks[b].on_ms, 0.05) << c.name << " block " << b;
      EXPECT_NEAR(t.off_ms, c.blocks[b].off_ms, 0.05) << c.name << " block " << b;
      EXPECT_EQ(t.ch, static_cast<int>(i));
      freqs.push_back(static_cast<int>(std::lround(t.requested_hz())));
    }
    std::sort(freqs.begin(), freqs.end());
    for (int i = 0; i < 7; ++i)
      EXPECT_NEAR(freqs[i], c.lowest_hz + 40 * i, 1) << c.name;  // within the F-number's step
  }
  // The help screen is drawn again with the operator's own speed setting.
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_EQ(r.screens[0].row(16), help_rows(c.help_speed, true, true)[15]);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TuneUpCases,
    ::testing::Values(
        // A key right behind F5: one block of 350 ms, then the key is handled.
        TuneCase{"key_behind", "<F5><F6><snap>", {{100, 350}}, 980, 1},
        TuneCase{"big_text", "<F7><F5><F6><snap><F7>", {{200, 700}}, 980, 1},
        // The speed setting has no say: still 25 ms columns and 40 Hz spacing.
        TuneCase{"speed_four", "<F4><F4><F4><F5><F6><snap>", {{100, 350}}, 980, 4},
        TuneCase{"lsb", "<F9><F5><F6><snap><F9>", {{100, 350}}, 940, 1},
        // Esc during the tune-up: the block under way ends first.
        TuneCase{"esc_during", "<F5><wait 500><Esc><snap>", {{100, 350}, {450, 700}}, 980, 1},
        // F5 during the tune-up starts it again after the block.
        TuneCase{"f5_during", "<F5><wait 500><F5><wait 1000><F6><snap>",
                 {{100, 350}, {450, 700}, {800, 1050}, {1150, 1400}, {1500, 1750}}, 980, 1}),
    [](const ::testing::TestParamInfo<TuneCase>& row) { return row.param.name; });

TEST_F(TuneUpRun, TuneUpScreen) {
  const RunResult r = run("<F5><snap>");
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_GE(r.screens.size(), 1u);
  const auto& s = r.screens[0];
  std::vector<std::string> expected(25, pad(""));
  expected[9] = pad("Tune up signal being sent");
  expected[12] = pad("Open the Window for your Soundcard Mixer and adjust the Midi");
  expected[13] = pad("and Volume controls for desired TX O/P");
  expected[14] = pad("N.B. It is Vital to avoid overload...Observe power O/P or ALC");
  expected[16] = pad("Mouse click on this DOS box afterwards to ensure it is on top");
  expected[18] = pad("Hit any key except Esc to exit");
  // The signal is under way: "TX" in the corner the screen leaves empty,
  // white on red.
  expected[0] = pad(std::string(76, ' ') + "TX");
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(s.row(row), expected[row - 1]) << "row " << row;
    for (int col = 1; col <= 80; ++col) {
      const bool mark = row == 1 && (col == 77 || col == 78);
      ASSERT_EQ(s.bg(col, row), mark ? '4' : '0') << col << "," << row;
      ASSERT_EQ(s.fg(col, row), mark ? 'f' : '7') << col << "," << row;
    }
  }
}

}  // namespace
