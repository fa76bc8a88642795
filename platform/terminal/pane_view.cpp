/*
 * Ticks and explicit redraws both go through draw(), which measures the terminal first and then
 * either shows the size message or fits and paints the pane. The size is checked before the tick
 * limit, so a resize does not wait for a due tick. Until the terminal session has started, draw()
 * does nothing.
 */
#include "platform/terminal/pane_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/terminal/terminal_session.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {

PaneView::PaneView(TerminalPane& pane, int min_cols, int min_rows)
    : pane_(pane), min_cols_(min_cols), min_rows_(min_rows) {}

void PaneView::on_tick() {
  // The count stops at the limit and is cleared only by a drawing, so after an idle spell the next
  // change appears on the very next tick.
  if (ticks_ < kPaneDrawTicks) ++ticks_;
  draw(ticks_ >= kPaneDrawTicks);
}

void PaneView::draw(bool due) {
  if (!terminal_started()) return;
  winsize ws{};
  int rows = LINES, cols = COLS;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
  // rows_ and cols_ start at 0, so the first drawing counts as a resize and the pane is fitted
  // before its cells are painted.
  const bool resized = rows != rows_ || cols != cols_;
  if (resized) {
    rows_ = rows;
    cols_ = cols;
    if (rows != LINES || cols != COLS) resize_term(rows, cols);
  }
  if (rows_ < min_rows_ || cols_ < min_cols_) {
    if (resized || !too_small_) {
      erase();
      curs_set(0);
      const std::string need = "Terminal too small: need " + std::to_string(min_cols_) + "x" +
                               std::to_string(min_rows_) + ", have " + std::to_string(cols_) + "x" +
                               std::to_string(rows_);
      mvaddnstr(rows_ / 2, 0, need.c_str(), cols_);
      refresh();
    }
    too_small_ = true;
    return;
  }
  if (resized || too_small_) {
    too_small_ = false;
    clear();
    // The tape's strips scroll as whole lines: the terminal may move them itself.
    idlok(stdscr, TRUE);
    curs_set(0);
    painter_.forget();
    pane_.fit(cols_, rows_, TerminalStyle{has_colors() ? COLORS : 0, terminal_utf8()});
  } else if (!due || pane_.cells().generation() == drawn_generation_) {
    return;
  }
  ticks_ = 0;
  painter_.draw(pane_.cells(), 0);
  // Taken after fit(), so a layout change made there is not drawn twice.
  drawn_generation_ = pane_.cells().generation();
  refresh();
}

}  // namespace platform
