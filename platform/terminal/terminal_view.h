#pragma once
// Draws the text screen model on the real terminal at its top-left corner:
// on each tick of the clock it draws the cells that changed since the last
// drawing and puts the terminal's cursor where the model's is. After the
// terminal is resized everything is drawn again; while it is smaller than
// 80x25 a message asks for a larger window, and the program goes on. A
// terminal with a 26th row shows the status row there (platform/status_row.h).
//
// A pane (the receive tape) may be shown with the screen: below the status
// row, over the terminal's full width, when the terminal has kPaneRowsBelow
// rows for it there; otherwise instead of the screen, while show_pane(true)
// is in force. The screen's 80x25 cells are drawn the same either way.
#include <array>
#include <cstdint>

#include "platform/sample_clock.h"
#include "platform/status_row.h"
#include "platform/terminal/grid_painter.h"
#include "platform/terminal/terminal_pane.h"
#include "platform/text_screen.h"

namespace platform {

class TerminalView final : public TickListener {
 public:
  static constexpr int kPaneRowsBelow = 12;
  // The terminal row (from 1) the pane starts on below the screen.
  static constexpr int kPaneTopRow = StatusRow::kTerminalRow + 1;
  // The smallest terminal a pane is shown in on its own.
  static constexpr int kPaneMinCols = 20;
  static constexpr int kPaneMinRows = 12;

  explicit TerminalView(const TextScreen& screen = platform::screen(),
                        StatusRow& status = platform::status_row());

  // Draws what changed: the screen at once, the pane on every
  // kPaneDrawTicks-th tick (or at once after a resize or a new layout).
  void on_tick() override;
  // Draws what changed now, the pane too.
  void redraw() { draw(true); }

  // The pane to show with the screen; nullptr for none (the screen alone).
  void attach_pane(TerminalPane* pane);
  // Where the terminal has no room for both: the pane (true) or the screen.
  void show_pane(bool on) { pane_wanted_ = on; }
  bool pane_wanted() const { return pane_wanted_; }
  // Whether the pane has the terminal to itself as last drawn.
  bool pane_alone() const { return shown_layout_ == Layout::kPane; }
  // Whether a pane is attached but the screen alone was last drawn (a
  // terminal with no rows for it below the screen).
  bool pane_hidden() const { return pane_ && shown_layout_ == Layout::kScreen; }

 private:
  enum class Layout { kScreen, kScreenAndPane, kPane, kTooSmall };

  void draw(bool pane_due);
  bool size_changed();
  Layout layout() const;
  void draw_too_small(const char* need, const char* goes_on);
  void draw_cell(int col, int row, const Cell& cell);
  void draw_status();
  void draw_screen();

  const TextScreen& screen_;
  StatusRow& status_;  // told the terminal's width
  uint64_t status_generation_ = 0;
  std::array<std::array<Cell, TextScreen::kCols>, TextScreen::kRows> shown_{};
  bool all_stale_ = true;  // the terminal shows nothing of the model yet
  uint64_t drawn_generation_ = 0;
  int rows_ = 0, cols_ = 0;
  Layout shown_layout_ = Layout::kTooSmall;
  bool drawn_once_ = false;
  TerminalPane* pane_ = nullptr;
  bool pane_wanted_ = false;
  GridPainter pane_painter_;
  uint64_t pane_generation_ = 0;  // the pane's cells as last drawn
  int pane_ticks_ = 0;            // ticks since the pane was last drawn
};

}  // namespace platform
