#pragma once
// The station's state in one row of 80 cells, drawn on the terminal's 26th
// row below the 80x25 screen when the terminal has one, and nowhere else:
// the screen itself, its dumps and a 25-row terminal stay as they are.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/text_screen.h"

namespace platform {

class StatusRow {
 public:
  static constexpr int kCols = TextScreen::kCols;
  // The terminal row it is drawn on, from 1.
  static constexpr int kTerminalRow = TextScreen::kRows + 1;

  // The text (code page 437 bytes, cut at 80) in the given colours, blanks after it.
  void show(std::string_view text, uint8_t fg, uint8_t bg);
  // Column from 1.
  const Cell& cell(int col) const { return cells_[static_cast<size_t>(col - 1)]; }
  std::string_view text() const;
  // Grows with every change.
  uint64_t generation() const { return generation_; }

 private:
  std::array<Cell, kCols> cells_{};
  std::array<char, kCols> text_{};
  uint64_t generation_ = 0;
};

// The program's status row.
StatusRow& status_row();

}  // namespace platform
