#pragma once
// Draws a cell grid on the terminal from a given row down, only the cells
// that differ from what it drew last. The caller refreshes the terminal.
#include <vector>

#include "platform/terminal/cell_grid.h"

namespace platform {

class GridPainter {
 public:
  // Draws the grid with its top-left at terminal row `top` (from 0).
  void draw(const CellGrid& grid, int top);
  // The terminal no longer shows what was drawn (cleared, resized): the next
  // draw() draws every cell.
  void forget() { all_stale_ = true; }

 private:
  std::vector<GridCell> shown_;
  int cols_ = 0, rows_ = 0, top_ = -1;
  bool all_stale_ = true;
  uint64_t drawn_generation_ = 0;
};

}  // namespace platform
