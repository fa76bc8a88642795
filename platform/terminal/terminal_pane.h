#pragma once
// Something the terminal shows besides the 80x25 screen (the receive tape):
// it is given an area and lays its cells out for it, and the view draws the
// cells that changed.
#include "platform/terminal/cell_grid.h"

namespace platform {

class TerminalPane {
 public:
  virtual ~TerminalPane() = default;
  // The area the pane has now (at the start and after every change of size
  // or place), drawn for a terminal of this kind.
  virtual void fit(int cols, int rows, const TerminalStyle& style) = 0;
  virtual const CellGrid& cells() const = 0;
};

}  // namespace platform
