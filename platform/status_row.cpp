#include "platform/status_row.h"

namespace platform {

void StatusRow::set_width(int cols) {
  const int width = cols < kCols ? kCols : cols > kMaxCols ? kMaxCols : cols;
  if (width == width_) return;
  width_ = width;
  ++generation_;
}

void StatusRow::show(std::string_view text, uint8_t fg, uint8_t bg) {
  bool changed = false;
  for (int i = 0; i < kMaxCols; ++i) {
    const size_t k = static_cast<size_t>(i);
    const bool shown = i < width_ && k < text.size();
    const Cell c{shown ? static_cast<uint8_t>(text[k]) : static_cast<uint8_t>(' '), fg, bg};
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
  return std::string_view(text_.data(), n);
}

StatusRow& status_row() {
  static StatusRow row;
  return row;
}

}  // namespace platform
