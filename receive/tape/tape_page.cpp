#include "receive/tape/tape_page.h"

#include <algorithm>

#include "receive/tape/rx_keys.h"
#include "receive/tape/tape_palette.h"

namespace receive {

namespace {

using platform::GridCell;

// Columns kept for a repaint after a resize, at least.
constexpr size_t kKeptColumns = 4096;

struct LineColours {
  uint8_t fg, bg, notice_fg, key_fg;
};

// The top line as a bar, the notice in yellow, key names picked out.
LineColours line_colours(const platform::TerminalStyle& s) {
  if (s.colours >= 256) return {255, 24, 226, 229};
  return {7, 4, 3, 6};
}

uint8_t paper(const platform::TerminalStyle& s) { return s.colours >= 256 ? kTapeRamp[0] : 0; }

// A line's heading, apart from its text.
uint8_t dim_colour(const platform::TerminalStyle& s) { return s.colours >= 256 ? 244 : s.colours > 0 ? 6 : 7; }

void drop_first_character(std::string& s) {
  size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  s.erase(0, n);
}

// Width in cells of UTF-8 text (one cell per code point).
int text_width(const std::string& s) {
  int n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

void TapePage::fit(int cols, int rows, const platform::TerminalStyle& style) {
  cols_ = std::max(cols, 1);
  rows_ = std::max(rows, 1);
  style_ = style;
  layout();
}

void TapePage::layout() {
  grid_.resize(cols_, rows_);
  const int text = text_wanted_ ? 1 : 0;
  strips_ = std::max(0, (rows_ - text) / (kStripCells + 1));
  if (strips_ == 0 && rows_ >= 1 + kStripCells) strips_ = 1;  // no room for the text line
  const int strips_end = strips_ == 0 ? 1 : strip_top(strips_ - 1) + kStripCells;
  const int used = text_wanted_ && strips_end < rows_ ? strips_end + 1 : strips_end;
  key_row_ = used < rows_ ? rows_ - 1 : -1;
  // The text line just above the keys, the decoded lines between it and the strips.
  text_row_ = text_wanted_ && strips_end < rows_ ? (key_row_ >= 0 ? key_row_ - 1 : rows_ - 1) : -1;
  live_history_top_ = strips_end;
  live_history_rows_ = text_row_ >= 0 ? text_row_ - strips_end : 0;
  const int bottom = text_row_ >= 0 ? text_row_ : key_row_ >= 0 ? key_row_ : rows_;
  history_top_ = scroll_ > 0 ? 1 : live_history_top_;
  history_rows_ = scroll_ > 0 ? std::max(0, bottom - 1) : live_history_rows_;
  const uint8_t bg = paper(style_);
  for (int r = 1; r < rows_; ++r) grid_.clear_row(r, 7, bg);
  render_history();
  if (scroll_ == 0) paint_strips();
  draw_history();
  draw_top_line();
  draw_key_line();
  draw_text_line();
}

void TapePage::set_look(const TapeLook& look) {
  if (look == look_) return;
  look_ = look;
  if (cols_ > 0) layout();
}

GridCell TapePage::cell_for(uint8_t lower, uint8_t upper) const {
  const float lo = apply_look(lower / 255.0f, look_), hi = apply_look(upper / 255.0f, look_);
  const auto& ramp = tape_ramp(look_.palette);
  if (style_.colours >= 256 && style_.utf8) {
    const uint8_t top_colour = ramp[static_cast<size_t>(tape_level(hi))];
    const uint8_t bottom_colour = ramp[static_cast<size_t>(tape_level(lo))];
    if (top_colour == bottom_colour) return GridCell{U' ', ramp[0], bottom_colour};
    return GridCell{U'\u2580', top_colour, bottom_colour};
  }
  const float b = std::max(lo, hi);
  if (style_.colours >= 256)
    return GridCell{U' ', 7, ramp[static_cast<size_t>(tape_level(b))]};
  const size_t shade = static_cast<size_t>(b * (kShades.size() - 1) + 0.5f);
  return GridCell{style_.utf8 ? kShades[shade] : kAsciiShades[shade],
                  style_.colours > 0 ? shade_colours(look_.palette)[shade] : uint8_t{7}, 0};
}

void TapePage::paint_column(int strip, int col, const std::array<uint8_t, kColumnPixels>& levels) {
  const int top = strip_top(strip);
  for (int k = 0; k < kStripCells; ++k) {
    // Cell k from the bottom holds pixels 2k (lower half) and 2k + 1.
    grid_.set(col, top + kStripCells - 1 - k, cell_for(levels[static_cast<size_t>(2 * k)],
                                                       levels[static_cast<size_t>(2 * k + 1)]));
  }
}

void TapePage::paint_strips() {
  if (strips_ == 0 || total_ == 0) return;
  const uint64_t cols = static_cast<uint64_t>(cols_);
  if (strips_ == 1) {
    // One strip sweeps: the last strip's width of columns where they fell.
    const uint64_t held_from = total_ - history_.size();
    for (uint64_t j = std::max(total_ > cols ? total_ - cols : 0, held_from); j < total_; ++j)
      paint_column(0, static_cast<int>(j % cols), history_[static_cast<size_t>(j - held_from)]);
    clear_sweep_gap();
    return;
  }
  const uint64_t last_strip = (total_ - 1) / cols;
  const uint64_t first_strip = last_strip + 1 >= static_cast<uint64_t>(strips_) ? last_strip + 1 - strips_ : 0;
  const uint64_t first_column = first_strip * cols;
  const uint64_t held_from = total_ - history_.size();
  for (uint64_t j = std::max(first_column, held_from); j < total_; ++j)
    paint_column(static_cast<int>(j / cols - first_strip), static_cast<int>(j % cols),
                 history_[static_cast<size_t>(j - held_from)]);
}

void TapePage::add_column(const std::array<float, kColumnPixels>& brightness) {
  std::array<uint8_t, kColumnPixels> levels{};
  for (size_t p = 0; p < levels.size(); ++p)
    levels[p] = static_cast<uint8_t>(std::clamp(brightness[p], 0.0f, 1.0f) * 255.0f + 0.5f);
  history_.push_back(levels);
  const size_t keep = std::max(kKeptColumns, static_cast<size_t>(strips_ + 1) * static_cast<size_t>(cols_));
  while (history_.size() > keep) history_.pop_front();
  const uint64_t j = total_++;
  // Scrolled back, the columns are kept for the strips' return.
  if (strips_ == 0 || scroll_ > 0) return;
  const uint64_t cols = static_cast<uint64_t>(cols_);
  if (strips_ == 1) {
    paint_column(0, static_cast<int>(j % cols), levels);
    clear_sweep_gap();
    return;
  }
  const uint64_t strip = j / cols;
  const int col = static_cast<int>(j % cols);
  int row_strip = static_cast<int>(std::min<uint64_t>(strip, static_cast<uint64_t>(strips_ - 1)));
  if (col == 0 && strip >= static_cast<uint64_t>(strips_)) {
    // The page is full: every strip moves up one place and the oldest goes
    // (the blank rows between them stay blank; the rows below stay as they are).
    const int height = kStripCells + 1;
    grid_.move_rows_up(strip_top(0), (strips_ - 1) * height - 1, height);
    const uint8_t bg = paper(style_);
    for (int r = 0; r < kStripCells; ++r) grid_.clear_row(strip_top(strips_ - 1) + r, 7, bg);
    row_strip = strips_ - 1;
  }
  paint_column(row_strip, col, levels);
}

void TapePage::clear_sweep_gap() {
  // Blank columns ahead of the newest one, a dim line in their middle, show
  // where the new text meets the old.
  if (total_ < static_cast<uint64_t>(cols_)) return;
  const uint8_t bg = paper(style_);
  const GridCell marker = style_.colours >= 256 ? GridCell{U' ', 7, 238}
                                                : GridCell{style_.utf8 ? U'\u2502' : U'|', 4, 0};
  for (int g = 1; g <= kSweepGap && g < cols_; ++g) {
    const int col = static_cast<int>((total_ - 1 + static_cast<uint64_t>(g)) % static_cast<uint64_t>(cols_));
    for (int r = 0; r < kStripCells; ++r)
      grid_.set(col, strip_top(0) + r, g == (kSweepGap + 1) / 2 ? marker : GridCell{U' ', 7, bg});
  }
}

void TapePage::set_top_line(const std::string& band, const std::string& notice) {
  if (band == band_ && notice == notice_) return;
  band_ = band;
  notice_ = notice;
  draw_top_line();
}

void TapePage::set_transmit(bool keyed, const std::string& buffer) {
  if (keyed == keyed_ && buffer == transmit_) return;
  keyed_ = keyed;
  transmit_ = buffer;
  draw_top_line();
}

void TapePage::set_key_help(const std::string& extra) {
  if (extra == key_extra_) return;
  key_extra_ = extra;
  draw_top_line();
  draw_key_line();
}

void TapePage::set_text_line(const std::string& heading, const std::string& text, const std::string& provisional) {
  if (text_wanted_ && text == text_ && heading == heading_ && provisional == provisional_) return;
  text_ = text;
  heading_ = heading;
  provisional_ = provisional;
  if (!text_wanted_) {
    text_wanted_ = true;
    if (cols_ > 0) layout();
    return;
  }
  draw_text_line();
}

void TapePage::draw_top_line() {
  if (rows_ == 0) return;
  const LineColours c = line_colours(style_);
  grid_.clear_row(0, c.fg, c.bg);
  // A notice is shown whole: where it does not fit beside the band, it stands
  // alone on the line for the few seconds it lasts.
  const bool beside = notice_.empty() || 1 + text_width(band_) + 2 + text_width(notice_) <= cols_;
  int col = beside ? grid_.put_text(1, 0, band_, c.fg, c.bg) : -1;
  if (!notice_.empty()) col = grid_.put_text(col + 2, 0, notice_, c.notice_fg, c.bg);
  keys_on_top_ = false;
  if (keyed_ || !transmit_.empty()) {
    // The transmitter first: the operator types blind without it.
    const int room = cols_ - 1 - (col + 2);
    const int mark = keyed_ ? 3 : 0;  // "TX "
    std::string tail = transmit_;
    while (!tail.empty() && 2 + text_width(tail) + mark > room) drop_first_character(tail);
    const std::string buffer = tail.empty() ? "" : "> " + tail;
    const int start = cols_ - 1 - text_width(buffer) - mark;
    if (start >= col + 2 || (keyed_ && start >= col)) {
      int at = start;
      if (keyed_) {
        at = grid_.put_text(at, 0, "TX", 15, style_.colours > 0 ? 1 : c.bg);
        ++at;
      }
      grid_.put_text(at, 0, buffer, c.key_fg, c.bg);
    }
    return;
  }
  if (key_row_ < 0) {
    // No row for the keys: at the right of the top line, when they fit there.
    const std::string keys = rx_key_help(key_extra_, cols_);
    const int width = text_width(keys);
    if (col + 2 + width < cols_) {
      grid_.put_text(cols_ - 1 - width, 0, keys, c.key_fg, c.bg);
      keys_on_top_ = true;
    }
  }
}

void TapePage::draw_key_line() {
  if (key_row_ < 0) return;
  grid_.clear_row(key_row_, 7, paper(style_));
  // Scrolled back: the way forward again.
  const std::string keys = scroll_ > 0 ? "Decoded lines, " + std::to_string(scroll_) +
                                             " back  Ctrl-P older  Ctrl-N newer (the tape at the newest)"
                                       : rx_key_help(key_extra_, cols_ - 2);
  grid_.put_text(1, key_row_, keys, style_.colours >= 256 ? 250 : 7, paper(style_));
}

void TapePage::draw_text_line() {
  if (text_row_ < 0) return;
  const uint8_t fg = style_.colours >= 256 ? 231 : 7;
  grid_.clear_row(text_row_, fg, paper(style_));
  // The newest text at the right end when it is longer than the line.
  // The heading gives way first, then the oldest text.
  // What is read early but not yet decided follows the text, dim.
  std::string heading = heading_.empty() ? "" : heading_ + "  ";
  std::string shown = text_, early = provisional_;
  int cut = text_width(heading) + text_width(text_) + text_width(early) - (cols_ - 2);
  for (; cut > 0 && !heading.empty(); --cut) drop_first_character(heading);
  for (; cut > 0 && !shown.empty(); --cut) drop_first_character(shown);
  for (; cut > 0 && !early.empty(); --cut) drop_first_character(early);
  int col = grid_.put_text(1, text_row_, heading, dim_colour(style_), paper(style_));
  col = grid_.put_text(heading.empty() ? 1 : col, text_row_, shown, fg, paper(style_));
  grid_.put_text(col, text_row_, early, dim_colour(style_), paper(style_));
}

void TapePage::set_history(std::vector<Line> lines) {
  // The text line changes far more often than the lines before it.
  if (lines == history_lines_) return;
  history_lines_ = std::move(lines);
  render_history();
  draw_history();
}

bool TapePage::scroll(int rows) {
  const int bottom = text_row_ >= 0 ? text_row_ : key_row_ >= 0 ? key_row_ : rows_;
  const int area = std::max(1, bottom - 1);
  const int most = std::max(1, static_cast<int>(history_view_.size()) - area + 1);
  const int to = history_view_.empty() ? 0 : std::clamp(scroll_ + rows, 0, most);
  if (to == scroll_) return false;
  const bool strips_change = (to == 0) != (scroll_ == 0);
  scroll_ = to;
  if (strips_change) {
    layout();
  } else {
    draw_history();
  }
  draw_key_line();
  return true;
}

void TapePage::render_history() {
  // Each line in rows of the page's width: the heading and the text after
  // it, the rest of a long text on rows of its own, indented two cells.
  const size_t before = history_view_.size();
  history_view_.clear();
  const int width = std::max(10, cols_ - 2);
  for (const Line& l : history_lines_) {
    const std::string heading = l.heading.empty() ? "" : l.heading + "  ";
    std::string rest = l.text;
    int room = width - text_width(heading);
    bool first = true;
    if (room < 8) {
      history_view_.push_back({heading, ""});
      first = false;
      room = width - 2;
    }
    do {
      std::string part = first ? "" : "  ";
      for (int n = 0; n < room && !rest.empty(); ++n) {
        size_t len = 1;
        while (len < rest.size() && (static_cast<unsigned char>(rest[len]) & 0xC0) == 0x80) ++len;
        part += rest.substr(0, len);
        rest.erase(0, len);
      }
      history_view_.push_back({first ? heading : "", part});
      first = false;
      room = width - 2;
    } while (!rest.empty());
  }
  // Scrolled back, the rows shown stay where they are as new lines come.
  if (scroll_ > 0 && history_view_.size() > before) scroll_ += static_cast<int>(history_view_.size() - before);
}

void TapePage::draw_history() {
  const uint8_t bg = paper(style_);
  const uint8_t fg = style_.colours >= 256 ? 252 : 7;
  const int count = static_cast<int>(history_view_.size());
  // Live, the newest rows end at the area's foot; scrolled back by n, the
  // newest n - 1 rows are below it.
  const int end = scroll_ > 0 ? count - (scroll_ - 1) : count;
  for (int r = 0; r < history_rows_; ++r) {
    const int row = history_top_ + r;
    grid_.clear_row(row, fg, bg);
    const int i = end - history_rows_ + r;
    if (i < 0 || i >= count) continue;
    const Line& l = history_view_[static_cast<size_t>(i)];
    const int col = grid_.put_text(1, row, l.heading, dim_colour(style_), bg);
    grid_.put_text(l.heading.empty() ? 1 : col, row, l.text, fg, bg);
  }
}


}  // namespace receive
