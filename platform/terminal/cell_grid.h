#pragma once
// Cells of any size for the terminal beside the 80x25 screen (the receive
// tape): each holds a Unicode character and the terminal's own colour numbers
// (0 to 255 on a 256-colour terminal, 0 to 7 on an 8-colour one). Whoever
// fills the grid chooses characters and colours for the terminal it is told
// of; the view only draws what changed.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace platform {

// What the terminal can show: its colour count (0 without colours) and
// whether it shows UTF-8.
struct TerminalStyle {
  int colours = 256;
  bool utf8 = true;
  bool operator==(const TerminalStyle&) const = default;
};

struct GridCell {
  char32_t ch = U' ';
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool operator==(const GridCell&) const = default;
};

class CellGrid {
 public:
  // Every cell blank (a space in colour 7 on 0).
  void resize(int cols, int rows);
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // Columns and rows from 0; outside the grid reads a blank and writes nothing.
  const GridCell& at(int col, int row) const;
  void set(int col, int row, const GridCell& cell);
  // UTF-8 text from (col, row) in one colour, cut at the grid's right edge;
  // returns the column after the last character written.
  int put_text(int col, int row, std::string_view utf8, uint8_t fg, uint8_t bg);
  // A whole row blank in these colours.
  void clear_row(int row, uint8_t fg, uint8_t bg);
  // Rows [from, from + count) take the contents of the rows `by` below them.
  void move_rows_up(int from, int count, int by);

  // Grows with every change, so a view looks at the cells only when needed.
  uint64_t generation() const { return generation_; }

  // Appends the grid: its rows as UTF-8, then as many lines of four hex
  // digits per cell (text colour, background), then a line "--".
  void dump(std::FILE* out) const;

 private:
  int cols_ = 0, rows_ = 0;
  std::vector<GridCell> cells_;
  uint64_t generation_ = 0;
};

}  // namespace platform
