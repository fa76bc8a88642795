#pragma once
// Draws a cell grid on the terminal from a given row down, only the cells
// that differ from what it drew last. The caller refreshes the terminal.
//
// A blank shows its background alone: it is drawn in the text colour of the
// cell to its left when their backgrounds agree, so that the terminal is not
// sent a colour change for it (a colour change costs 15 to 20 bytes, a cell
// one to three). The terminal shows the same either way.
#include <vector>

#include "platform/terminal/cell_grid.h"

namespace platform {

// A view draws a pane (the receive tape) on every kPaneDrawTicks-th tick of
// the clock (about 80 ms, 12 times a second), not on every tick: the tape
// changes a column at a time, and a single sweeping strip moves its gap and
// dim line at every column, so drawing three or four columns at once spares
// the terminal the states in between (half the bytes at speed setting 1)
// and ends on the same cells.
inline constexpr int kPaneDrawTicks = 8;

class GridPainter {
 public:
  // Draws the grid with its top-left at terminal row `top` (from 0).
  void draw(const CellGrid& grid, int top);
  // The terminal no longer shows what was drawn (cleared, resized): the next
  // draw() draws every cell.
  void forget() { all_stale_ = true; }

 private:
  std::vector<GridCell> shown_;   // the grid's cells as last drawn
  std::vector<uint8_t> text_colour_;  // the text colour each was drawn in
  int cols_ = 0, rows_ = 0, top_ = -1;
  bool all_stale_ = true;
  uint64_t drawn_generation_ = 0;
};

}  // namespace platform
