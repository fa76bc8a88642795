/*
 * Holds one row of coloured cells apart from the text screen and counts its changes in
 * generation_, which moves only when a cell or the width really differs. show() lays out the whole
 * row, text() reads its characters back, and the dump writes screen and row first as UTF-8 text,
 * then as colour digits.
 */
#include "platform/status_row.h"

#include <string>

namespace platform {

void StatusRow::set_width(int cols) {
  // Held between kCols and kMaxCols; the cells keep their old content until the next show().
  const int width = cols < kCols ? kCols : cols > kMaxCols ? kMaxCols : cols;
  if (width == width_) return;
  width_ = width;
  ++generation_;
}

void StatusRow::show(std::string_view text, uint8_t fg, uint8_t bg, const Mark& mark) {
  bool changed = false;
  // Goes on past width_ to blank the cells there, so nothing of a longer text or a wider row
  // remains.
  for (int i = 0; i < kMaxCols; ++i) {
    const size_t k = static_cast<size_t>(i);
    const bool shown = i < width_ && k < text.size();
    const bool marked = k >= mark.from && k < mark.from + mark.count;
    const Cell c{shown ? static_cast<uint8_t>(text[k]) : static_cast<uint8_t>(' '), marked ? mark.fg : fg,
                 marked ? mark.bg : bg};
    Cell& now = cells_[k];
    if (now.ch != c.ch || now.fg != c.fg || now.bg != c.bg) {
      now = c;
      changed = true;
    }
    text_[k] = static_cast<char>(c.ch);
  }
  if (changed) ++generation_;
}

std::string_view StatusRow::text() const {
  size_t n = text_.size();
  while (n > 0 && (text_[n - 1] == ' ' || text_[n - 1] == '\0')) --n;
  // A view into text_: the next show() changes what it reads.
  return std::string_view(text_.data(), n);
}

void dump_with_status_row(std::FILE* out, const TextScreen& screen, const StatusRow& row) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int r = 1; r <= TextScreen::kRows; ++r) text += row_utf8(screen, r) + '\n';
  std::string status;
  for (int c = 1; c <= StatusRow::kCols; ++c) {
    const char32_t u = cp437_to_unicode(row.cell(c).ch);
    if (u < 0x80) {
      status += static_cast<char>(u);
    } else if (u < 0x800) {
      status += static_cast<char>(0xC0 | (u >> 6));
      status += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // U+2588, for one, becomes E2 96 88.
      status += static_cast<char>(0xE0 | (u >> 12));
      status += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      status += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  text += status + '\n';
  auto colours = [&](const Cell& c) {
    // Background first: colour 15 on 4 gives "4f".
    text += kHex[c.bg & 0x0F];
    text += kHex[c.fg & 0x0F];
  };
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    for (int c = 1; c <= TextScreen::kCols; ++c) colours(screen.cell(c, r));
    text += '\n';
  }
  for (int c = 1; c <= StatusRow::kCols; ++c) colours(row.cell(c));
  text += "\n--\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

StatusRow& status_row() {
  static StatusRow row;
  return row;
}

}  // namespace platform
