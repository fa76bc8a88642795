#pragma once
// A pane alone on the whole terminal (the receive view of `monitor`): on each
// tick it draws the cells that changed; after a resize it gives the pane its
// new size and draws everything; while the terminal is smaller than the
// pane's least a message asks for a larger window.
#include "platform/sample_clock.h"
#include "platform/terminal/grid_painter.h"
#include "platform/terminal/terminal_pane.h"

namespace platform {

class PaneView final : public TickListener {
 public:
  PaneView(TerminalPane& pane, int min_cols, int min_rows);

  // Draws what changed, on every kPaneDrawTicks-th tick (at once after a
  // resize).
  void on_tick() override;
  // Draws what changed now.
  void redraw() { draw(true); }

 private:
  void draw(bool due);

  TerminalPane& pane_;
  int ticks_ = 0;  // since the pane was last drawn
  int min_cols_, min_rows_;
  int rows_ = 0, cols_ = 0;
  bool too_small_ = false;
  uint64_t drawn_generation_ = 0;
  GridPainter painter_;
};

}  // namespace platform
