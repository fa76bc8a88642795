// The page of strips: its layout in the areas the terminal gives, strips that
// fill, start below and scroll, a single strip that sweeps, the cells each new
// column changes, and how the cells look on each kind of terminal.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/station_key_codes.h"
#include "receive/tape/rx_keys.h"
#include "receive/tape/tape.h"
#include "receive/tape/tape_page.h"
#include "receive/tape/tape_palette.h"
#include "tape_signal.h"

namespace {

using platform::CellGrid;
using platform::TerminalStyle;
using receive::kColumnPixels;
using receive::kStripCells;
using receive::TapePage;
using Column = std::array<float, kColumnPixels>;

// A column that lights only pixel p.
Column lit(int p) {
  Column c{};
  c[static_cast<size_t>(p)] = 1.0f;
  return c;
}

// Which pixel of a column of cells is lit, read back from a 256-colour page:
// -1 for none, -2 for a column not painted (blank).
int lit_pixel(const CellGrid& g, int col, int top) {
  int found = -1;
  for (int k = 0; k < kStripCells; ++k) {
    const platform::GridCell& c = g.at(col, top + kStripCells - 1 - k);
    const bool half = c.ch == U'\u2580';
    if (!half && !(c.ch == U' ' && c.fg == receive::kTapeRamp[0])) return -2;
    if (half && c.fg == receive::kTapeRamp.back()) found = 2 * k + 1;
    if (c.bg == receive::kTapeRamp.back()) found = 2 * k;
  }
  return found;
}

struct Layout {
  int rows;
  bool text;
  int strips, text_row, key_row;  // -1: none
};

TEST(TapePage, LaysItselfOutInTheRowsItHas) {
  const Layout layouts[] = {
      {12, false, 1, -1, -1},  // the least below a 25-row screen: the keys go on the top line
      {13, false, 1, -1, 12},
      {20, false, 1, -1, 19},  // below the screen of a 45-row terminal
      {25, false, 2, -1, 24},
      {25, true, 2, 24, -1},
      {45, false, 3, -1, 44},
      {45, true, 3, 36, 44},
      {12, true, 1, -1, -1},   // no room for the text line: the strip comes first
  };
  for (const Layout& l : layouts) {
    TapePage page;
    if (l.text) page.set_text_line("CQ");
    page.fit(100, l.rows, TerminalStyle{});
    EXPECT_EQ(page.strips(), l.strips) << l.rows << " rows";
    EXPECT_EQ(page.text_row(), l.text_row) << l.rows << " rows";
    const CellGrid& g = page.cells();
    const bool keys_below = l.key_row >= 0 && g.at(1, l.key_row).ch == U'U';
    EXPECT_EQ(keys_below, l.key_row >= 0) << l.rows << " rows";
    // The last strip ends inside the area.
    EXPECT_LE(page.strip_top(page.strips() - 1) + kStripCells, l.rows);
  }
}

// A notice on the top line is shown whole: beside the band where both fit,
// alone where they do not.
TEST(TapePage, TopLineNoticeIsShownWhole) {
  const std::string band = "880-1240 Hz S1 USB Normal";
  const std::string notice = "No signal to centre on";
  struct Case {
    int cols;
    bool band_shown;
  };
  for (const Case& c : {Case{100, true}, Case{50, true}, Case{49, false}, Case{30, false}}) {
    TapePage page;
    page.fit(c.cols, 25, TerminalStyle{});
    page.set_top_line(band, notice);
    std::string line;
    for (int col = 0; col < c.cols; ++col) line += static_cast<char>(page.cells().at(col, 0).ch);
    EXPECT_NE(line.find(notice), std::string::npos) << c.cols << " columns: " << line;
    EXPECT_EQ(line.find(band) != std::string::npos, c.band_shown) << c.cols << " columns: " << line;
  }
}

TEST(TapePage, StripsFillStartBelowAndScroll) {
  const int cols = 60;
  TapePage page;
  page.fit(cols, 25, TerminalStyle{});
  ASSERT_EQ(page.strips(), 2);
  // Column j lights pixel j % 22.
  for (int j = 0; j < 2 * cols; ++j) page.add_column(lit(j % kColumnPixels));
  for (int j = 0; j < 2 * cols; ++j)
    EXPECT_EQ(lit_pixel(page.cells(), j % cols, page.strip_top(j / cols)), j % kColumnPixels) << j;
  // A third strip: the first goes, the second moves up, the new one starts empty.
  page.add_column(lit(5));
  for (int c = 0; c < cols; ++c)
    EXPECT_EQ(lit_pixel(page.cells(), c, page.strip_top(0)), (cols + c) % kColumnPixels) << c;
  EXPECT_EQ(lit_pixel(page.cells(), 0, page.strip_top(1)), 5);
  EXPECT_LT(lit_pixel(page.cells(), 1, page.strip_top(1)), 0);
  // The row between the strips stays blank, the keys stay on the bottom row.
  for (int c = 0; c < cols; ++c) EXPECT_EQ(page.cells().at(c, page.strip_top(1) - 1).ch, U' ') << c;
  EXPECT_EQ(page.cells().at(1, 24).ch, U'U');
}

// Counts the cells that differ between two grids of the same size.
int changed(const CellGrid& a, const CellGrid& b) {
  int n = 0;
  for (int r = 0; r < a.rows(); ++r)
    for (int c = 0; c < a.cols(); ++c) n += !(a.at(c, r) == b.at(c, r));
  return n;
}

TEST(TapePage, EachStepChangesOnlyTheNewColumn) {
  for (const int rows : {25, 13}) {  // a page of strips, and one that sweeps
    TapePage page;
    page.fit(40, rows, TerminalStyle{});
    const int most = page.strips() == 1 ? kStripCells * (1 + TapePage::kSweepGap) : kStripCells;
    for (int j = 0; j < 200; ++j) {
      const CellGrid before = page.cells();
      page.add_column(lit((j * 5) % kColumnPixels));
      // Only at a scroll does more change: the strips move up.
      if (page.strips() > 1 && j % 40 == 0 && j >= 80) continue;
      EXPECT_LE(changed(before, page.cells()), most) << rows << " rows, column " << j;
    }
  }
}

TEST(TapePage, OneStripSweepsAndKeepsAStripOfText) {
  const int cols = 40;
  TapePage page;
  page.fit(cols, 12, TerminalStyle{});
  ASSERT_EQ(page.strips(), 1);
  for (int j = 0; j < cols + 10; ++j) page.add_column(lit(j % kColumnPixels));
  const int top = page.strip_top(0);
  // The newest ten columns from the left, then the gap, then the older ones.
  for (int c = 0; c < 10; ++c) EXPECT_EQ(lit_pixel(page.cells(), c, top), (cols + c) % kColumnPixels) << c;
  for (int c = 10; c < 10 + TapePage::kSweepGap; ++c) EXPECT_LT(lit_pixel(page.cells(), c, top), 0) << c;
  for (int c = 10 + TapePage::kSweepGap; c < cols; ++c)
    EXPECT_EQ(lit_pixel(page.cells(), c, top), c % kColumnPixels) << c;
}

TEST(TapePage, ANewSizeKeepsWhatIsShown) {
  TapePage page;
  page.fit(50, 25, TerminalStyle{});
  for (int j = 0; j < 70; ++j) page.add_column(lit(j % kColumnPixels));
  page.fit(60, 25, TerminalStyle{});
  // Seventy columns in strips of sixty: the newest in the second strip.
  for (int j = 0; j < 70; ++j)
    EXPECT_EQ(lit_pixel(page.cells(), j % 60, page.strip_top(j / 60)), j % kColumnPixels) << j;
}

TEST(TapePage, EachKindOfTerminalGetsCellsItCanShow) {
  struct Kind {
    TerminalStyle style;
    char32_t dark, bright;
  };
  const Kind kinds[] = {
      {{256, true}, U' ', U'\u2580'},      // half blocks in colour, a blank where both halves match
      {{256, false}, U' ', U' '},           // coloured blanks
      {{8, true}, U' ', U'\u2588'},         // shades
      {{8, false}, U' ', U'#'},             // ASCII
      {{0, true}, U' ', U'\u2588'},
  };
  for (const Kind& k : kinds) {
    TapePage page;
    page.fit(20, 12, k.style);
    Column all{};
    for (size_t p = 1; p < all.size(); p += 2) all[p] = 1.0f;  // the upper halves lit
    page.add_column(Column{});
    page.add_column(all);
    const int top = page.strip_top(0);
    EXPECT_EQ(page.cells().at(0, top).ch, k.dark) << k.style.colours << (k.style.utf8 ? " utf8" : "");
    EXPECT_EQ(page.cells().at(1, top).ch, k.bright) << k.style.colours << (k.style.utf8 ? " utf8" : "");
    for (int r = 0; r < page.cells().rows(); ++r)
      for (int c = 0; c < page.cells().cols(); ++c) {
        const platform::GridCell& cell = page.cells().at(c, r);
        if (k.style.colours < 256) {
          EXPECT_LT(cell.fg, 8) << c << "," << r;
          EXPECT_LT(cell.bg, 8) << c << "," << r;
        }
        if (!k.style.utf8) {
          EXPECT_LT(cell.ch, 0x80u) << c << "," << r;
        }
      }
  }
}

TEST(TapePage, TheTextLineShowsItsNewestEnd) {
  TapePage page;
  page.fit(20, 25, TerminalStyle{});
  page.set_text_line("CQ CQ CQ DE G4ABC G4ABC K");
  std::string row;
  for (int c = 0; c < 20; ++c) row += static_cast<char>(page.cells().at(c, page.text_row()).ch);
  EXPECT_NE(row.find("G4ABC K"), std::string::npos) << row;
  EXPECT_EQ(row.find("CQ CQ"), std::string::npos) << row;
}

// The receive keys: each acts, none is a key the console uses.
TEST(RxKeys, NoneIsAConsoleKey) {
  namespace key = platform::key;
  using receive::RxAction;
  const std::pair<uint16_t, RxAction> keys[] = {
      {key::kUp, RxAction::kBandUp},    {key::kDown, RxAction::kBandDown}, {key::kHome, RxAction::kCentre},
      {key::kEnd, RxAction::kGrid},     {key::kLeft, RxAction::kSlower},   {key::kRight, RxAction::kFaster},
      {key::kIns, RxAction::kSideband}, {key::kDel, RxAction::kTextMode},
  };
  for (const auto& [code, action] : keys) EXPECT_EQ(receive::rx_action_for(code), action) << std::hex << code;
  // The console's keys, and the station's (abort, level, the other call, macros).
  for (uint16_t code : {key::kEsc, key::kBackspace, key::kEnter, key::kF1, key::kF2, key::kF3, key::kF4, key::kF5,
                        key::kF6, key::kF7, key::kF8, key::kF9, key::kF10, key::kF11, key::kF12, key::kCtrlX,
                        key::kPgUp, key::kPgDn, key::kTab})
    EXPECT_EQ(receive::rx_action_for(code), RxAction::kNone) << std::hex << code;
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(receive::rx_action_for(key::shift_f(n)), RxAction::kNone) << n;
  for (int c = 32; c <= 126; ++c)
    EXPECT_EQ(receive::rx_action_for(key::for_ascii(static_cast<uint8_t>(c))), RxAction::kNone) << c;
  // The list fits an 80-column line with the owner's key.
  EXPECT_LE(receive::rx_key_help("F10 transmit", 78).size(), 78u);
}

TEST(Tape, KeysRetuneAndTheTopLineSaysSo) {
  receive::Tape tape;
  tape.fit(80, 25, TerminalStyle{});
  auto top = [&] {
    std::string s;
    for (int c = 0; c < 80; ++c) s += static_cast<char>(tape.cells().at(c, 0).ch);
    return s;
  };
  EXPECT_NE(top().find("RX 893.6-1212.3 Hz  Speed 1 USB Normal"), std::string::npos) << top();
  namespace key = platform::key;
  for (uint16_t k : {key::kUp, key::kUp, key::kRight, key::kIns, key::kDel}) EXPECT_TRUE(tape.handle_key(k));
  // Two tenths of 40 Hz up, then speed setting 2 LSB Big keeps the 8 Hz.
  EXPECT_NEAR(tape.setting().offset_hz, 8.0, 1e-9);
  EXPECT_NE(top().find("Speed 2 LSB Big"), std::string::npos) << top();
  EXPECT_TRUE(tape.handle_key(key::kEnd));
  EXPECT_EQ(tape.setting().offset_hz, 0.0);
  EXPECT_NE(top().find("On the grid"), std::string::npos) << top();
  EXPECT_FALSE(tape.handle_key(key::kEsc));
  EXPECT_FALSE(tape.handle_key(key::for_ascii('A')));
  tape.set_input_state("No audio input: \"RX\" was disconnected");
  EXPECT_NE(top().find("No audio input"), std::string::npos) << top();
}

}  // namespace
