#include "platform/terminal/terminal_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/terminal/colour_map.h"
#include "platform/terminal/colour_pairs.h"
#include "platform/terminal/terminal_session.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

wchar_t glyph(uint8_t ch) {
  const char32_t cp = cp437_to_unicode(ch);
  if (cp < 0x80) return static_cast<wchar_t>(cp);
  // A character the terminal cannot show in one cell would shift the row.
  if (!terminal_utf8() || ::wcwidth(static_cast<wchar_t>(cp)) != 1) return L'?';
  return static_cast<wchar_t>(cp);
}

void centred(int row, int cols, const std::string& text) {
  const int n = static_cast<int>(text.size()) < cols ? static_cast<int>(text.size()) : cols;
  mvaddnstr(row, (cols - n) / 2, text.c_str(), n);
}

}  // namespace

TerminalView::TerminalView(const TextScreen& screen, StatusRow& status) : screen_(screen), status_(status) {}

void TerminalView::on_tick() {
  if (pane_ticks_ < kPaneDrawTicks) ++pane_ticks_;
  draw(pane_ticks_ >= kPaneDrawTicks);
}

void TerminalView::attach_pane(TerminalPane* pane) {
  pane_ = pane;
  rows_ = cols_ = 0;  // lay out afresh at the next drawing
}

bool TerminalView::size_changed() {
  winsize ws{};
  int rows = LINES, cols = COLS;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
  if (rows == rows_ && cols == cols_) return false;
  rows_ = rows;
  cols_ = cols;
  // The status row is laid out to the terminal's width at its next update.
  status_.set_width(cols);
  if (rows != LINES || cols != COLS) resize_term(rows, cols);
  return true;
}

TerminalView::Layout TerminalView::layout() const {
  const bool screen_fits = rows_ >= TextScreen::kRows && cols_ >= TextScreen::kCols;
  if (!pane_) return screen_fits ? Layout::kScreen : Layout::kTooSmall;
  if (screen_fits && rows_ >= kPaneTopRow - 1 + kPaneRowsBelow) return Layout::kScreenAndPane;
  if (pane_wanted_) return rows_ >= kPaneMinRows && cols_ >= kPaneMinCols ? Layout::kPane : Layout::kTooSmall;
  return screen_fits ? Layout::kScreen : Layout::kTooSmall;
}

void TerminalView::draw_too_small(const char* need, const char* goes_on) {
  erase();
  curs_set(0);
  const int mid = rows_ / 2;
  centred(mid - 1, cols_,
          std::string("Terminal too small: need ") + need + ", have " + std::to_string(cols_) + "x" +
              std::to_string(rows_));
  centred(mid, cols_, goes_on);
  refresh();
}

void TerminalView::draw_cell(int col, int row, const Cell& cell) {
  attr_t attrs = A_NORMAL;
  int16_t pair = 0;
  if (has_colors()) {
    const TerminalColour fg = terminal_colour(cell.fg, COLORS);
    const TerminalColour bg = terminal_colour(cell.bg & 7, COLORS);
    if (fg.bold) attrs |= A_BOLD;
    // Out of pairs (a terminal with 8 colours has 63 to give): the terminal's
    // own colours. Every colour is set explicitly, so a terminal with dark
    // text on a light ground still shows the PC's colours.
    pair = colour_pair(fg.colour, bg.colour);
  } else {
    // Without colours: the coloured areas in reverse, bright text in bold.
    if (cell.bg != 0) attrs |= A_REVERSE;
    if (cell.fg & 8) attrs |= A_BOLD;
  }
  const wchar_t text[2] = {glyph(cell.ch), L'\0'};
  cchar_t cc{};
  setcchar(&cc, text, attrs, pair, nullptr);
  // The bottom-right cell reports an error (the cursor cannot move on) but is drawn.
  mvadd_wch(row - 1, col - 1, &cc);
}

// The status row, where the terminal has a row for it below the screen.
void TerminalView::draw_status() {
  if (!all_stale_ && status_.generation() == status_generation_) return;
  // Seen also where there is no row for it: a change of it is no reason to
  // look at the screen again (a larger terminal draws it whole).
  status_generation_ = status_.generation();
  if (rows_ < StatusRow::kTerminalRow) return;
  const int cols = cols_ < status_.width() ? cols_ : status_.width();
  for (int c = 1; c <= cols; ++c) draw_cell(c, StatusRow::kTerminalRow, status_.cell(c));
}

void TerminalView::draw_screen() {
  if (!all_stale_ && screen_.generation() == drawn_generation_ && status_.generation() == status_generation_) return;
  draw_status();
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    for (int c = 1; c <= TextScreen::kCols; ++c) {
      const Cell& cell = screen_.cell(c, r);
      Cell& shown = shown_[r - 1][c - 1];
      if (!all_stale_ && shown.ch == cell.ch && shown.fg == cell.fg && shown.bg == cell.bg) continue;
      draw_cell(c, r, cell);
      shown = cell;
    }
  }
  all_stale_ = false;
  drawn_generation_ = screen_.generation();
}

void TerminalView::draw(bool pane_due) {
  if (!terminal_started()) return;
  const bool resized = size_changed();
  const Layout now = layout();
  const bool relaid = resized || now != shown_layout_ || !drawn_once_;
  shown_layout_ = now;
  drawn_once_ = true;
  if (now == Layout::kTooSmall) {
    if (relaid) {
      if (pane_ && pane_wanted_) {
        draw_too_small("20x12", "Make the window larger; receiving goes on.");
      } else {
        draw_too_small("80x25", "Make the window larger; sending goes on.");
      }
    }
    return;
  }
  if (relaid) {
    all_stale_ = true;
    pane_painter_.forget();
    clear();  // the whole terminal again, also what lies outside the 80x25
    const TerminalStyle style{has_colors() ? COLORS : 0, terminal_utf8()};
    // A pane that scrolls (the tape's strips) moves whole lines: the terminal
    // may do that itself rather than be sent every cell again.
    if (pane_) idlok(stdscr, TRUE);
    if (now == Layout::kScreenAndPane) pane_->fit(cols_, rows_ - (kPaneTopRow - 1), style);
    if (now == Layout::kPane) pane_->fit(cols_, rows_, style);
  }
  // Nothing new on what is shown: the terminal stays as it is.
  const bool screen_shown = now != Layout::kPane;
  const bool pane_shown = now != Layout::kScreen;
  const bool screen_new = screen_shown && (all_stale_ || screen_.generation() != drawn_generation_ ||
                                           status_.generation() != status_generation_);
  const bool pane_new = pane_shown && (relaid || pane_due) && pane_->cells().generation() != pane_generation_;
  if (!relaid && !screen_new && !pane_new) return;
  if (pane_shown && (relaid || pane_new)) {
    pane_painter_.draw(pane_->cells(), now == Layout::kPane ? 0 : kPaneTopRow - 1);
    pane_generation_ = pane_->cells().generation();
    pane_ticks_ = 0;
  }
  if (!screen_shown) {
    curs_set(0);
    refresh();
    return;
  }
  draw_screen();
  curs_set(1);
  move(screen_.cursor_row() - 1, screen_.cursor_col() - 1);
  refresh();
}

}  // namespace platform
