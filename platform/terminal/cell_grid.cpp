/*
 * A grid of coloured characters stored row by row. Text, clearing and row moves write through
 * set(), which drops what lies outside and raises the generation only for a cell that changes;
 * at() gives a blank outside, so callers need no bounds checks. resize() blanks everything and
 * counts as a change even at the same size.
 */
#include "platform/terminal/cell_grid.h"

#include <algorithm>
#include <string>

#include "platform/text_screen.h"

namespace platform {

namespace {

const GridCell kBlank{};
constexpr char kHex[] = "0123456789abcdef";

// The next code point of UTF-8 text; a broken sequence gives U+FFFD for its first byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  // -1 marks a continuation byte, which cannot start a character.
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (more < 0 || i + static_cast<size_t>(more) > s.size()) return U'\uFFFD';
  // Keeps the lead byte's payload bits: E2 82 AC starts from 2 and ends as U+20AC.
  char32_t cp = b & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    // i still stands just after the first byte, so decoding resumes there.
    if ((c & 0xC0) != 0x80) return U'\uFFFD';
    cp = cp << 6 | (c & 0x3F);
  }
  i += static_cast<size_t>(more);
  return cp;
}

}  // namespace

void CellGrid::resize(int cols, int rows) {
  cols_ = std::max(cols, 0);
  rows_ = std::max(rows, 0);
  cells_.assign(static_cast<size_t>(cols_) * static_cast<size_t>(rows_), kBlank);
  ++generation_;
}

const GridCell& CellGrid::at(int col, int row) const {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return kBlank;
  return cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
}

void CellGrid::set(int col, int row, const GridCell& cell) {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return;
  GridCell& c = cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
  if (c == cell) return;
  c = cell;
  ++generation_;
}

int CellGrid::put_text(int col, int row, std::string_view utf8, uint8_t fg, uint8_t bg) {
  size_t i = 0;
  while (i < utf8.size() && col < cols_) set(col++, row, GridCell{next_code_point(utf8, i), fg, bg});
  return col;
}

void CellGrid::clear_row(int row, uint8_t fg, uint8_t bg) {
  for (int c = 0; c < cols_; ++c) set(c, row, GridCell{U' ', fg, bg});
}

// Goes from the top down, so with a positive `by` each row is read before it is overwritten; rows
// from below the grid come in blank.
void CellGrid::move_rows_up(int from, int count, int by) {
  for (int r = from; r < from + count; ++r)
    for (int c = 0; c < cols_; ++c) set(c, r, at(c, r + by));
}

// Writes the characters first, then the colours as four hex digits a cell: foreground 15 on
// background 4 gives 0f04.
void CellGrid::dump(std::FILE* out) const {
  std::string text;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) append_utf8(text, at(c, r).ch);
    text += '\n';
  }
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) {
      const GridCell& cell = at(c, r);
      for (const uint8_t v : {cell.fg, cell.bg}) {
        text += kHex[v >> 4];
        text += kHex[v & 15];
      }
    }
    text += '\n';
  }
  text += "--\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace platform
