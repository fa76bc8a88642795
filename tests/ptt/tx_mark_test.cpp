// The TX mark in the screen model: drawn over row 1's free corner without
// moving the cursor, put back after a screen is drawn from scratch, and the
// cells it covered given back when it goes.
#include "platform/ptt/tx_mark.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"

namespace {

using platform::TextScreen;
using ptt::MarkState;
using ptt::TxMark;

std::string corner(const TextScreen& s) {
  std::string out;
  for (int col = 73; col <= 80; ++col) out += static_cast<char>(s.cell(col, 1).ch);
  return out;
}

// A screen with text of its own in the corner, in colours of its own.
TextScreen busy_screen() {
  TextScreen s;
  s.window(70, 1, 80, 1);
  s.textbackground(1);
  s.textcolor(14);
  s.clrscr();
  s.gotoxy(1, 1);
  s.put_text("abcdefghijk");  // columns 70 to 80
  s.set_cursor(10, 5);
  return s;
}

TEST(TxMark, KeyedShowsTxAndGivesTheCellsBack) {
  TextScreen s = busy_screen();
  const TextScreen before = s;
  TxMark mark(s);
  mark.update(MarkState::kKeyed);
  EXPECT_EQ(corner(s), "defgTXjk");
  for (int col : {77, 78}) {
    EXPECT_EQ(s.cell(col, 1).fg, 15);
    EXPECT_EQ(s.cell(col, 1).bg, 4);
  }
  EXPECT_EQ(s.cursor_col(), 10);
  EXPECT_EQ(s.cursor_row(), 5);
  mark.update(MarkState::kOff);
  for (int col = 1; col <= TextScreen::kCols; ++col) {
    EXPECT_EQ(s.cell(col, 1).ch, before.cell(col, 1).ch) << col;
    EXPECT_EQ(s.cell(col, 1).fg, before.cell(col, 1).fg) << col;
    EXPECT_EQ(s.cell(col, 1).bg, before.cell(col, 1).bg) << col;
  }
}

TEST(TxMark, ComesBackAfterARedrawAndThenLeavesTheRedraw) {
  TextScreen s = busy_screen();
  TxMark mark(s);
  mark.update(MarkState::kKeyed);
  // F4 and the tune-up draw their screens from scratch.
  s.window(1, 1, 80, 25);
  s.textbackground(0);
  s.textcolor(7);
  s.clrscr();
  EXPECT_EQ(corner(s), "        ");
  mark.update(MarkState::kKeyed);
  EXPECT_EQ(corner(s), "    TX  ");
  mark.update(MarkState::kOff);
  EXPECT_EQ(corner(s), "        ");
  EXPECT_EQ(s.cell(77, 1).bg, 0);
  EXPECT_EQ(s.cell(77, 1).fg, 7);
}

TEST(TxMark, UnchangedMarkWritesNothing) {
  TextScreen s;
  TxMark mark(s);
  mark.update(MarkState::kOff);
  const uint64_t g0 = s.generation();
  EXPECT_EQ(g0, TextScreen{}.generation());
  mark.update(MarkState::kKeyed);
  const uint64_t g1 = s.generation();
  EXPECT_GT(g1, g0);
  for (int i = 0; i < 10; ++i) mark.update(MarkState::kKeyed);
  EXPECT_EQ(s.generation(), g1) << "a view would redraw on every tick";
}

TEST(TxMark, FailureShowsPttQuestionMarkWithoutLeftoversOfTx) {
  TextScreen s = busy_screen();
  TxMark mark(s);
  mark.update(MarkState::kKeyed);
  mark.update(MarkState::kFailed);
  EXPECT_EQ(corner(s), "dePTT?jk");
  EXPECT_EQ(s.cell(75, 1).fg, 14);
  EXPECT_EQ(s.cell(78, 1).bg, 0);
  mark.update(MarkState::kOff);
  EXPECT_EQ(corner(s), "defghijk");
  EXPECT_EQ(s.cell(77, 1).bg, 1);
}

}  // namespace
