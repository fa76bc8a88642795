// The tape as a real terminal shows it: `monitor` of a reply in a tmux
// window, its cells read back from tmux and laid beside the cells the tape
// drew (its --screen dump). Whatever the views spare the terminal (the
// in-between states, the colour changes of blanks), every cell shows the
// same character on the same background, in the same colour wherever it is
// not a blank.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/tmux_session.h"

namespace {

using namespace std::chrono_literals;

struct DumpCell {
  std::string ch;
  int fg, bg;
};

// The last screen of a --screen file, cell by cell.
std::vector<std::vector<DumpCell>> last_dump(const std::string& all) {
  std::vector<std::string> lines, screen;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      screen = lines;
      lines.clear();
    } else {
      lines.push_back(line);
    }
  }
  std::vector<std::vector<DumpCell>> out;
  const size_t n = screen.size() / 2;
  for (size_t r = 0; r < n; ++r) {
    std::vector<DumpCell> row;
    const std::string& text = screen[r];
    const std::string& hex = screen[n + r];
    size_t i = 0;
    for (size_t c = 0; c + 4 <= hex.size(); c += 4) {
      const auto b = static_cast<unsigned char>(text[i]);
      const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      row.push_back({text.substr(i, len), std::stoi(hex.substr(c, 2), nullptr, 16), std::stoi(hex.substr(c + 2, 2), nullptr, 16)});
      i += len;
    }
    out.push_back(row);
  }
  return out;
}

// Strips that fill and scroll (45 rows), and a single strip that sweeps
// with its gap (20 rows).
class TapeOnATerminal : public ::testing::TestWithParam<int> {};

TEST_P(TapeOnATerminal, ShowsTheCellsTheTapeDrew) {
  if (!test_support::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const auto dir = test_support::scratch_dir("tape-terminal-" + std::to_string(GetParam()));
  ASSERT_EQ(test_support::run_mthell(dir, {"send", "--no-device", "--wav", (dir / "reply.wav").string(), "CQ CQ DE G4ABC G4ABC K"}).status, 0);
  constexpr int kCols = 100;
  const int kRows = GetParam();
  test_support::TmuxSession t("tape-terminal");
  t.start("cd " + dir.string() + " && LC_ALL=C.UTF-8 " + MTHELL_BIN + " monitor --fast --speed 1 --screen screen.txt reply.wav",
          kCols, kRows);
  ASSERT_TRUE(t.wait_for("End of reply.wav", 30)) << t.screen();
  // The last columns reach the terminal at the views' next drawing.
  std::this_thread::sleep_for(500ms);
  const auto shown = t.cells(kCols, kRows);
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for("EXIT=0", 10)) << t.screen();
  const auto drawn = last_dump(test_support::read_file(dir / "screen.txt"));
  ASSERT_EQ(drawn.size(), static_cast<size_t>(kRows));
  int blanks = 0, painted = 0;
  for (int r = 0; r < kRows; ++r) {
    ASSERT_EQ(drawn[static_cast<size_t>(r)].size(), static_cast<size_t>(kCols)) << "row " << r;
    for (int c = 0; c < kCols; ++c) {
      const DumpCell& d = drawn[static_cast<size_t>(r)][static_cast<size_t>(c)];
      const test_support::TermCell& s = shown[static_cast<size_t>(r)][static_cast<size_t>(c)];
      EXPECT_EQ(s.ch, d.ch) << "row " << r << " column " << c;
      EXPECT_EQ(s.bg, d.bg) << "row " << r << " column " << c;
      if (d.ch != " ") {
        EXPECT_EQ(s.fg, d.fg) << "row " << r << " column " << c << " '" << d.ch << "'";
        ++painted;
      } else {
        ++blanks;
      }
    }
  }
  // A tape was drawn: half blocks and blanks in the ramp's colours.
  EXPECT_GT(painted, 100);
  EXPECT_GT(blanks, 100);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TapeOnATerminal, ::testing::Values(45, 20),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Rows"; });

}  // namespace
