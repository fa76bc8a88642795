// The text screen model: windows, clearing, the cursor, and plain text that
// runs on over the whole screen, wraps, scrolls and takes the cells' colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "platform/text_screen.h"
#include "platform_fixture.h"

namespace {

using platform::Cell;
using platform::TextScreen;
using platform_test::ConsoleFixture;

// The program-wide screen by reference, the same one the free platform functions draw on and the
// fixture blanks before each test, so nothing read through it is a copy.
TextScreen& scr() { return platform::screen(); }

// Fills rows with 'A', 'B', ... each row in its own colours, so moved rows show
// where they came from.
void fill_rows_with_letters() {
  // Each row becomes a window of its own, so clrscr paints that row alone and leaves the cursor at
  // its start for the letter. Row 1 gets 'A' in colour 1 on 1, row 25 gets 'Y' in colour 9 on 1.
  for (int r = 1; r <= 25; ++r) {
    platform::window(1, r, 80, r);
    platform::textbackground(r % 8);
    platform::textcolor(r % 16);
    platform::clrscr();
    platform::printf("%c", 'A' + r - 1);
  }
  // Whole screen again, cursor at the top left. The chosen colours stay those of row 25 (9 on 1),
  // which callers inherit.
  platform::window(1, 1, 80, 25);
}

struct CursorCase {
  // Becomes part of the test's name through the generator below, so it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
  std::function<void()> act;
  int col, row;  // the cursor afterwards, screen coordinates
  int check_col, check_row;
  char check_ch;  // expected character at the check cell
};

class TextScreenCursor : public ConsoleFixture, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(TextScreenCursor, CursorAndCharacter) {
  const CursorCase& c = GetParam();
  c.act();
  EXPECT_EQ(scr().cursor_col(), c.col);
  EXPECT_EQ(scr().cursor_row(), c.row);
  // The cast makes both sides unsigned bytes; a plain char may be signed and would compare as
  // negative above 127.
  EXPECT_EQ(scr().cell(c.check_col, c.check_row).ch, static_cast<uint8_t>(c.check_ch));
}

INSTANTIATE_TEST_SUITE_P(
    Output, TextScreenCursor,
    ::testing::Values(
        CursorCase{"wraps_after_column_80", [] { platform::printf("%s", std::string(85, 'x').c_str()); }, 6, 2, 5,
                   2, 'x'},
        // A full row leaves the cursor at the start of the next at once.
        CursorCase{"full_row_wraps_at_once", [] { platform::printf("%s", std::string(80, 'x').c_str()); }, 1, 2,
                   80, 1, 'x'},
        CursorCase{"newline_to_column_1", [] { platform::printf("ab\ncd"); }, 3, 2, 1, 2, 'c'},
        // Plain text ignores the window: the newline goes to column 1 of the screen.
        CursorCase{"newline_ignores_window",
                   [] {
                     platform::window(10, 5, 20, 8);
                     // Screen column 10 + 3 - 1 = 12, row 5 + 2 - 1 = 6. The 'a' lands there, and
                     // the newline leads to column 1 of row 7, left of the window.
                     platform::gotoxy(3, 2);
                     platform::printf("a\nb");
                   },
                   2, 7, 1, 7, 'b'},
        CursorCase{"text_runs_past_window_edge",
                   [] {
                     platform::window(10, 5, 20, 8);
                     // Column 11 is the window's right edge, screen column 20, so 'x' is the last
                     // character inside and 'y' and 'z' go to columns 21 and 22.
                     platform::gotoxy(11, 1);
                     platform::printf("xyz");
                   },
                   23, 5, 22, 5, 'z'},
        CursorCase{"gotoxy_relative_to_window",
                   [] {
                     platform::window(10, 5, 20, 8);
                     platform::gotoxy(11, 4);
                     platform::printf("q");
                   },
                   21, 8, 20, 8, 'q'},
        // Outside the window the cursor stays where it was, as the PC's library does.
        CursorCase{"gotoxy_outside_ignored",
                   [] {
                     platform::window(10, 5, 20, 8);
                     // The one valid move, to screen (11, 6). The four after it each miss the 11
                     // by 4 window by one: column 12, row 5, column 0, row 0.
                     platform::gotoxy(2, 2);
                     platform::gotoxy(12, 1);
                     platform::gotoxy(1, 5);
                     platform::gotoxy(0, 1);
                     platform::gotoxy(1, 0);
                   },
                   11, 6, 11, 6, ' '},
        CursorCase{"window_puts_cursor_at_top_left", [] { platform::window(30, 12, 40, 14); }, 30, 12, 30, 12,
                   ' '},
        CursorCase{"impossible_window_ignored",
                   [] {
                     platform::window(5, 5, 10, 10);
                     // Left edge beyond the right one; the next call is one column too wide. Had
                     // either taken effect, gotoxy(6, 6) would not end at screen (10, 10), the
                     // corner of the first window.
                     platform::window(20, 5, 10, 10);
                     platform::window(1, 1, 81, 25);
                     platform::gotoxy(6, 6);
                   },
                   10, 10, 10, 10, ' '},
        // Control characters other than the newline are stored as bytes.
        CursorCase{"control_bytes_stored", [] { platform::printf("\r\t\x01"); }, 4, 1, 1, 1, '\r'},
        CursorCase{"past_row_25_scrolls",
                   [] {
                     platform::gotoxy(1, 25);
                     platform::printf("last\nnext");
                   },
                   5, 25, 1, 24, 'l'},
        CursorCase{"last_cell_scrolls_at_once",
                   [] {
                     platform::gotoxy(80, 25);
                     // Filling column 80 wraps at once, and below row 25 there is no row, so the
                     // screen scrolls and carries the 'z' up to row 24.
                     platform::printf("z");
                   },
                   1, 25, 80, 24, 'z'}),
    [](const ::testing::TestParamInfo<CursorCase>& row) { return row.param.name; });

using TextScreenTest = ConsoleFixture;

TEST_F(TextScreenTest, ScrollMovesCharactersAndColoursAndBlanksTheNewRow) {
  fill_rows_with_letters();
  platform::gotoxy(1, 25);
  // A newline on the bottom row has nowhere to go, so it moves the whole screen up by one row.
  platform::printf("\n");
  for (int r = 1; r <= 24; ++r) {
    const Cell& c = scr().cell(1, r);
    EXPECT_EQ(c.ch, 'A' + r) << r;  // the row that was below
    EXPECT_EQ(c.bg, (r + 1) % 8) << r;
    EXPECT_EQ(c.fg, (r + 1) % 16) << r;
    // The last column too, since the whole row must move and not just the cell with the letter.
    EXPECT_EQ(scr().cell(80, r).bg, (r + 1) % 8) << r;
  }
  for (int col = 1; col <= 80; ++col) {
    const Cell& c = scr().cell(col, 25);
    EXPECT_EQ(c.ch, ' ');
    // The chosen colours are still 9 on 1 from the filling, so 7 on 0 shows that scrolling does
    // not use them.
    EXPECT_EQ(c.fg, 7);  // the new bottom row: light grey on black
    EXPECT_EQ(c.bg, 0);
  }
}

TEST_F(TextScreenTest, ClrscrFillsOnlyTheWindowInTheChosenColours) {
  fill_rows_with_letters();
  platform::window(5, 3, 10, 4);
  platform::textbackground(2);
  platform::textcolor(14);
  platform::clrscr();
  EXPECT_EQ(scr().cursor_col(), 5);
  EXPECT_EQ(scr().cursor_row(), 3);
  // Scans the window with a margin of two cells on every side, so a fill that spills over any edge
  // is caught.
  for (int r = 1; r <= 6; ++r) {
    for (int c = 3; c <= 12; ++c) {
      const Cell& cell = scr().cell(c, r);
      const bool inside = c >= 5 && c <= 10 && r >= 3 && r <= 4;
      if (inside) {
        EXPECT_EQ(cell.ch, ' ');
        EXPECT_EQ(cell.bg, 2);
        EXPECT_EQ(cell.fg, 14);
      } else {
        EXPECT_EQ(cell.bg, r % 8) << c << "," << r;
        EXPECT_EQ(cell.fg, r % 16) << c << "," << r;
      }
    }
  }
  // Colours beyond the PC's ranges keep their low bits.
  platform::textbackground(11);
  platform::textcolor(0x1F);
  platform::clrscr();
  // The window is still in force, so its first cell shows the result: 11 keeps three bits and
  // gives 3, 0x1F keeps four and gives 15.
  EXPECT_EQ(scr().cell(5, 3).bg, 3);
  EXPECT_EQ(scr().cell(5, 3).fg, 15);
}

TEST_F(TextScreenTest, PlainTextTakesTheCellsColoursNotTheChosenOnes) {
  platform::window(1, 20, 80, 23);
  platform::textbackground(3);
  platform::textcolor(7);
  platform::clrscr();
  // Chosen only after the clearing, so the cells (7 on 3) and the chosen colours (15 on 1) differ
  // and the checks can tell which one the text took.
  platform::textcolor(15);
  platform::textbackground(1);
  platform::printf("%s", std::string(81, 'k').c_str());
  EXPECT_EQ(scr().cell(1, 20).bg, 3);
  EXPECT_EQ(scr().cell(1, 20).fg, 7);
  EXPECT_EQ(scr().cell(1, 21).ch, 'k');
  EXPECT_EQ(scr().cell(1, 21).bg, 3);
  // Beyond the window the cells keep the screen's first colours.
  platform::gotoxy(80, 4);
  // Row 4 of the window is screen row 23, so 'a' fills its last cell and 'b' wraps to row 24, just
  // below the window.
  platform::printf("ab");
  EXPECT_EQ(scr().cell(1, 24).ch, 'b');
  EXPECT_EQ(scr().cell(1, 24).bg, 0);
  EXPECT_EQ(scr().cell(1, 24).fg, 7);
}

TEST_F(TextScreenTest, PrintfFormatsLongTextWhole) {
  // Long enough that output cut off at a smaller size would lose the closing '!'.
  const std::string long_text(1500, 'w');
  platform::printf("%d %s!", 42, long_text.c_str());
  EXPECT_EQ(row(1).substr(0, 5), "42 ww");
  // 1504 characters: 18 full rows, then 63 'w' and the '!' on row 19.
  EXPECT_EQ(scr().cell(63, 19).ch, 'w');
  EXPECT_EQ(scr().cell(64, 19).ch, '!');
  EXPECT_EQ(scr().cursor_col(), 65);
  EXPECT_EQ(scr().cursor_row(), 19);
}

TEST_F(TextScreenTest, GenerationGrowsWithEveryChange) {
  uint64_t last = scr().generation();
  const std::function<void()> changes[] = {
      [] { platform::window(1, 1, 80, 25); }, [] { platform::clrscr(); },
      [] { platform::gotoxy(3, 3); },         [] { platform::printf("a"); },
      [] { scr().put_char('\n'); },           [] { scr().set_char(1, 1, 'x'); },
      [] { scr().set_cursor(5, 5); },
  };
  for (const auto& change : changes) {
    change();
    // Compared with the value after the previous step, not with the start, so every single call
    // has to raise it.
    EXPECT_GT(scr().generation(), last);
    last = scr().generation();
  }
}

TEST_F(TextScreenTest, DumpIsTextThenColoursThenSeparator) {
  platform::window(1, 1, 80, 1);
  platform::textbackground(3);
  platform::textcolor(15);
  platform::clrscr();
  platform::printf("Hi");
  platform::window(1, 25, 80, 25);
  platform::textbackground(0);
  platform::textcolor(10);
  platform::clrscr();
  platform::gotoxy(80, 1);
  // Set directly, by screen coordinates: printing into column 80 of row 25 would scroll the
  // screen.
  scr().set_char(79, 25, 0xE9);
  scr().set_char(80, 25, 0x00);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  scr().dump(f);
  // A second dump of the unchanged screen must append the same block again, as the final
  // comparison with one + one expects.
  scr().dump(f);
  // Must come before fclose, because a tmpfile is deleted when it is closed.
  const std::string all = platform_test::read_back(f);
  std::fclose(f);

  std::string one;
  one += "Hi" + std::string(78, ' ') + "\n";
  for (int r = 2; r <= 24; ++r) one += std::string(80, ' ') + "\n";
  one += std::string(78, ' ') + "\u0398" + " " + "\n";  // 0xE9 theta, 0x00 blank
  std::string c1, grey, green;
  for (int i = 0; i < 80; ++i) {
    // Two hex digits for each cell, background first: 15 on 3 is "3f", 7 on 0 is "07", 10 on 0 is
    // "0a".
    c1 += "3f";
    grey += "07";
    green += "0a";
  }
  one += c1 + "\n";
  for (int r = 2; r <= 24; ++r) one += grey + "\n";
  one += green + "\n";
  one += "--\n";
  EXPECT_EQ(all, one + one);
}

TEST(Cp437, SpotChecks) {
  struct Case {
    uint8_t byte;
    char32_t shown;
  };
  for (const Case& c : {Case{0x00, U' '}, Case{0x01, U'\u263A'}, Case{0x0A, U'\u25D9'}, Case{0x0D, U'\u266A'},
                        Case{0x1B, U'\u2190'}, Case{0x20, U' '}, Case{'A', U'A'}, Case{'~', U'~'},
                        Case{0x7F, U'\u2302'}, Case{0x80, U'\u00C7'}, Case{0x9E, U'\u20A7'},
                        Case{0xB0, U'\u2591'}, Case{0xC9, U'\u2554'}, Case{0xDB, U'\u2588'},
                        Case{0xE1, U'\u00DF'}, Case{0xE6, U'\u00B5'}, Case{0xF9, U'\u2219'},
                        Case{0xFA, U'\u00B7'}, Case{0xFE, U'\u25A0'}, Case{0xFF, U'\u00A0'}})
    EXPECT_EQ(platform::cp437_to_unicode(c.byte), c.shown) << int{c.byte};
}

TEST(Cp437, EveryByteOtherThanZeroShowsItsOwnCharacter) {
  std::set<char32_t> seen;
  // Zero is left out because it shows a blank, as 0x20 does, and would count as a repeat. 0xFF
  // does not clash: it gives U+00A0.
  for (int b = 1; b <= 255; ++b) {
    const char32_t cp = platform::cp437_to_unicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(cp).second) << "byte " << b << " repeats U+" << std::hex << uint32_t{cp};
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(cp, static_cast<char32_t>(b));
    } else {
      EXPECT_GE(cp, 0xA0u) << b;  // never a control character
    }
  }
}

TEST(Utf8, EncodesEveryLength) {
  std::string s;
  // One code point for each encoded length from 1 to 4 bytes, all appended to the same string,
  // which ends up 10 bytes long.
  for (char32_t cp : {U'A', U'\u00E9', U'\u2591', U'\U0001F600'}) platform::append_utf8(s, cp);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x96\x91\xF0\x9F\x98\x80");
}

}  // namespace
