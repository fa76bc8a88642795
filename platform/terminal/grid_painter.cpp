#include "platform/terminal/grid_painter.h"

#include <cwchar>

#include "platform/terminal/colour_pairs.h"
#include "platform/terminal/terminal_session.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

wchar_t shown_char(char32_t ch) {
  if (ch < 0x80) return ch < 0x20 || ch == 0x7F ? L' ' : static_cast<wchar_t>(ch);
  // A character the terminal cannot show in one cell would shift the row.
  if (!terminal_utf8() || ::wcwidth(static_cast<wchar_t>(ch)) != 1) return L'?';
  return static_cast<wchar_t>(ch);
}

}  // namespace

void GridPainter::draw(const CellGrid& grid, int top) {
  if (grid.cols() != cols_ || grid.rows() != rows_ || top != top_) {
    cols_ = grid.cols();
    rows_ = grid.rows();
    top_ = top;
    all_stale_ = true;
  }
  if (!all_stale_ && grid.generation() == drawn_generation_) return;
  shown_.resize(static_cast<size_t>(cols_) * static_cast<size_t>(rows_));
  text_colour_.resize(shown_.size());
  const bool colours = has_colors();
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) {
      const GridCell& cell = grid.at(c, r);
      const size_t i = static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c);
      // Which text colour follows from the row's cells alone (a line the
      // terminal moves whole is drawn alike where it lands).
      const bool as_left = cell.ch == U' ' && c > 0 && grid.at(c - 1, r).bg == cell.bg;
      const uint8_t fg = as_left ? text_colour_[i - 1] : cell.fg;
      GridCell& shown = shown_[i];
      if (!all_stale_ && shown == cell && text_colour_[i] == fg) continue;
      shown = cell;
      text_colour_[i] = fg;
      const wchar_t text[2] = {shown_char(cell.ch), L'\0'};
      cchar_t cc{};
      setcchar(&cc, text, A_NORMAL, colours ? colour_pair(fg, cell.bg) : 0, nullptr);
      // The bottom-right cell reports an error (the cursor cannot move on) but is drawn.
      mvadd_wch(top + r, c, &cc);
    }
  }
  all_stale_ = false;
  drawn_generation_ = grid.generation();
}

}  // namespace platform
