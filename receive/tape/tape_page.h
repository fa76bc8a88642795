#pragma once
// The tape as a page of strips in terminal cells. Time runs left to right like
// a line of print, frequency upward: each strip is kStripCells rows (one tone
// row per cell, two pixel rows per cell) and as wide as the terminal. A strip
// fills from the left; when it is full a new one starts below it, and once the
// page is full the oldest scrolls away. So the operator reads lines of text,
// and each step changes only the new column's cells. A page of one strip
// (the console's tape below the screen of a 45-row terminal) sweeps instead:
// the new columns overwrite the oldest from the left, with a gap of
// kSweepGap columns and a dim line ahead of them, so a strip's width of text
// always stays in view.
//
// Rows of the page: the top line (the band's edges, the receive setting and
// any notice), the strips with a blank row between two, the decoded lines
// before the newest in the rows the strips leave (the scroll-back), the text
// line (when one is given: the newest line a decoder reads, after its
// heading), and the keys on the bottom row when there is room (else at the
// right of the top line when they fit there). Scrolled back, the decoded
// lines take the strips' rows too; the strips come back at the newest.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/terminal/cell_grid.h"
#include "receive/tape/tape_analyser.h"
#include "receive/tape/tape_look.h"

namespace receive {

class TapePage {
 public:
  static constexpr int kSweepGap = 3;

  // Lays the page out for the area and repaints the columns it still holds.
  void fit(int cols, int rows, const platform::TerminalStyle& style);
  // The next column, brightness 0 to 1 per pixel (pixel 0 the lowest).
  void add_column(const std::array<float, kColumnPixels>& brightness);
  // The operator's brightness, contrast and palette: the strips are painted
  // anew in it, the columns kept as the gain gave them.
  void set_look(const TapeLook& look);
  const TapeLook& look() const { return look_; }

  // The top line's parts: what is heard (band and setting) and a notice
  // (a lost input, the result of a key), drawn to stand out.
  void set_top_line(const std::string& band, const std::string& notice);
  void set_key_help(const std::string& extra);
  // The transmitter beside the band at the right of the top line (the tape
  // shown instead of the transmit screen): "TX" while keyed and the newest
  // characters still to be sent; cleared with false and "".
  void set_transmit(bool keyed, const std::string& buffer);
  // The text line under the tape; its row is kept from the first call on.
  // The heading (when, setting, offset) stands dim before the text and gives
  // way first when the text grows longer than the row.
  void set_text_line(const std::string& text) { set_text_line("", text); }
  // `provisional` follows the text dim: read early, not yet decided.
  void set_text_line(const std::string& heading, const std::string& text, const std::string& provisional = "");
  // The decoded lines before the newest, oldest first.
  struct Line {
    std::string heading, text;
    bool operator==(const Line&) const = default;
  };
  void set_history(std::vector<Line> lines);
  // Scrolls the decoded lines `rows` rows back (negative: forward); false
  // when nothing moved. Back from the newest the lines take the strips' rows.
  bool scroll(int rows);
  // Rows scrolled back, 0 at the newest (the strips shown).
  int scrolled() const { return scroll_; }
  // The rows that show decoded lines now: [first, first + count).
  int history_top() const { return history_top_; }
  int history_rows() const { return history_rows_; }

  const platform::CellGrid& cells() const { return grid_; }
  int strips() const { return strips_; }
  // Grid row of strip i's top (0 the oldest shown).
  int strip_top(int i) const { return 1 + i * (kStripCells + 1); }
  // Row of the text line, -1 when it has none.
  int text_row() const { return text_row_; }
  // Columns added so far.
  uint64_t columns() const { return total_; }

 private:
  void layout();
  void paint_column(int strip, int col, const std::array<uint8_t, kColumnPixels>& levels);
  void paint_strips();
  void clear_sweep_gap();
  void draw_top_line();
  void draw_key_line();
  void draw_text_line();
  void draw_history();
  void render_history();
  platform::GridCell cell_for(uint8_t lower, uint8_t upper) const;

  platform::CellGrid grid_;
  platform::TerminalStyle style_;
  TapeLook look_;
  int cols_ = 0, rows_ = 0;
  int strips_ = 0;
  int text_row_ = -1, key_row_ = -1;
  bool keys_on_top_ = false;
  bool text_wanted_ = false;
  std::string band_, notice_, key_extra_, text_, heading_, transmit_, provisional_;
  bool keyed_ = false;
  std::vector<Line> history_lines_;
  std::vector<Line> history_view_;  // history_lines_ in rows of the page's width
  int scroll_ = 0;
  int history_top_ = 0, history_rows_ = 0;
  int live_history_top_ = 0, live_history_rows_ = 0;
  // Brightness 0 to 255 per pixel of the columns that may still be shown, newest last.
  std::deque<std::array<uint8_t, kColumnPixels>> history_;
  uint64_t total_ = 0;
};

}  // namespace receive
