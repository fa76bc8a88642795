#pragma once
// The 80x25 PC text screen as a model of cells (character, text colour 0-15,
// background 0-7), with the console operations the program draws with. The
// terminal view draws this model; scripted runs dump it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = 7;  // text colour 0-15
  uint8_t bg = 0;  // background 0-7
};

class TextScreen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  TextScreen();

  // Sets the current window (screen columns and rows, from 1) and puts the
  // cursor at its top-left.
  void window(int left, int top, int right, int bottom);
  void textbackground(int colour);
  void textcolor(int colour);
  // Fills the current window with blanks in the chosen colours; cursor to its top-left.
  void clrscr();
  // Cursor relative to the current window's top-left.
  void gotoxy(int col, int row);
  // Plain text at the cursor: ignores the window and the chosen colours, each
  // character keeps its cell's colours, wraps at column 80 of the screen, a
  // newline goes to column 1 of the next row, past row 25 the screen scrolls.
  void put_text(std::string_view text);
  void put_char(uint8_t ch);

  // Line editing: the cursor in screen coordinates (from 1; outside the
  // screen is ignored), and one cell's character changed in place, keeping
  // its colours and the cursor.
  void set_cursor(int col, int row);
  void set_char(int col, int row, uint8_t ch);
  // One cell replaced in place, character and colours, keeping the cursor
  // (status marks drawn over whatever screen is up).
  void set_cell(int col, int row, const Cell& cell);

  // Screen coordinates from 1.
  const Cell& cell(int col, int row) const;
  int cursor_col() const { return cur_col_; }
  int cursor_row() const { return cur_row_; }
  // Grows with every change, so a view redraws only when needed.
  uint64_t generation() const { return generation_; }

  // Appends the screen: 25 lines of 80 characters (UTF-8, as code page 437
  // shows them), 25 lines of 160 hex digits (background and text colour of
  // each cell), then a line "--".
  void dump(std::FILE* out) const;

 private:
  void scroll_up();

  std::array<std::array<Cell, kCols>, kRows> cells_{};
  int win_left_ = 1, win_top_ = 1, win_right_ = kCols, win_bottom_ = kRows;
  int fg_ = 7, bg_ = 0;
  int cur_col_ = 1, cur_row_ = 1;  // screen coordinates
  uint64_t generation_ = 0;
};

// The program's screen.
TextScreen& screen();

// The console operations, forwarding to screen().
void window(int left, int top, int right, int bottom);
void textbackground(int colour);
void textcolor(int colour);
void clrscr();
void gotoxy(int col, int row);
// Formatted plain text at the cursor.
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The Unicode code point that code page 437 shows for a byte.
char32_t cp437_to_unicode(uint8_t byte);
// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);
// One screen row (from 1) as UTF-8, the way code page 437 shows it.
std::string row_utf8(const TextScreen& screen, int row);

}  // namespace platform
