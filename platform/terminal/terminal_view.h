#pragma once
// Draws the text screen model on the real terminal at its top-left corner:
// on each tick of the clock it draws the cells that changed since the last
// drawing and puts the terminal's cursor where the model's is. After the
// terminal is resized everything is drawn again; while it is smaller than
// 80x25 a message asks for a larger window, and the program goes on. A
// terminal with a 26th row shows the status row there (platform/status_row.h).
#include <array>
#include <cstdint>

#include "platform/sample_clock.h"
#include "platform/status_row.h"
#include "platform/text_screen.h"

namespace platform {

class TerminalView final : public TickListener {
 public:
  explicit TerminalView(const TextScreen& screen = platform::screen(),
                        const StatusRow& status = platform::status_row());

  // Looks for a stop asked from outside (a signal ends the program from any
  // wait), then draws what changed.
  void on_tick() override;
  // Draws what changed now.
  void redraw();

 private:
  bool size_changed();
  void draw_too_small();
  void draw_cell(int col, int row, const Cell& cell);
  void draw_status();
  int16_t pair_for(int16_t fg, int16_t bg);

  const TextScreen& screen_;
  const StatusRow& status_;
  uint64_t status_generation_ = 0;
  std::array<std::array<Cell, TextScreen::kCols>, TextScreen::kRows> shown_{};
  bool all_stale_ = true;  // the terminal shows nothing of the model yet
  uint64_t drawn_generation_ = 0;
  int rows_ = 0, cols_ = 0;
  bool too_small_ = false;
  // Colour pairs by the terminal's colour numbers, made when first needed;
  // 0: not made yet. Every colour is set explicitly, so a terminal with dark
  // text on a light ground still shows the PC's colours.
  std::array<std::array<int16_t, 8>, 16> pairs_{};
  int next_pair_ = 1;
};

}  // namespace platform
