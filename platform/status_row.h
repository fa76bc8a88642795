#pragma once
// The station's state in one row of 80 cells, drawn on the terminal's 26th
// row below the 80x25 screen when the terminal has one, and nowhere else:
// the screen itself, its dumps and a 25-row terminal stay as they are.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/text_screen.h"

namespace platform {

class StatusRow {
 public:
  // The row is as wide as the terminal, at least the screen's 80 columns.
  static constexpr int kCols = TextScreen::kCols;
  static constexpr int kMaxCols = 512;
  // The terminal row it is drawn on, from 1.
  static constexpr int kTerminalRow = TextScreen::kRows + 1;

  // A stretch of the text drawn in colours of its own.
  struct Mark {
    size_t from = 0, count = 0;
    uint8_t fg = 0, bg = 0;
  };
  // The text (code page 437 bytes, cut at the row's width) in the given
  // colours, blanks after it; `mark` in its own.
  void show(std::string_view text, uint8_t fg, uint8_t bg, const Mark& mark);
  void show(std::string_view text, uint8_t fg, uint8_t bg) { show(text, fg, bg, Mark{}); }
  // The terminal's width, for the row's text to use (80 to kMaxCols).
  void set_width(int cols);
  int width() const { return width_; }
  // Column from 1.
  const Cell& cell(int col) const { return cells_[static_cast<size_t>(col - 1)]; }
  std::string_view text() const;
  // Grows with every change.
  uint64_t generation() const { return generation_; }

 private:
  std::array<Cell, kMaxCols> cells_{};
  std::array<char, kMaxCols> text_{};
  int width_ = kCols;
  uint64_t generation_ = 0;
};

// The program's status row.
StatusRow& status_row();

// Appends the screen as TextScreen::dump() does, with the status row's first
// 80 columns as a 26th row of text and of colours: a scripted run's screens
// as a terminal of 26 rows or more shows them.
void dump_with_status_row(std::FILE* out, const TextScreen& screen, const StatusRow& row);

}  // namespace platform
