#include "platform/console_input.h"

#include <array>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/text_screen.h"

namespace platform {
namespace {

// One typed line, as the console's line input keeps it; a longer line stops
// taking characters, as a full DOS input buffer does.
constexpr size_t kLineChars = 256;

std::array<char, kLineChars> line{};
size_t line_len = 0;
size_t line_pos = 0;  // next character not yet read as a token

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The cell before the cursor: one column back, or column 80 of the row above
// when the echo had wrapped.
void step_back(int& col, int& row) {
  if (col > 1) {
    --col;
  } else if (row > 1) {
    col = TextScreen::kCols;
    --row;
  }
}

// Takes the last typed character back and blanks its cell.
void erase_last(TextScreen& s) {
  --line_len;
  int col = s.cursor_col(), row = s.cursor_row();
  step_back(col, row);
  s.set_char(col, row, ' ');
  s.set_cursor(col, row);
}

// Reads one line with echo at the cursor; false when the input ends first
// (a line without its Enter is dropped).
bool read_line() {
  TextScreen& s = screen();
  line_len = 0;
  line_pos = 0;
  for (;;) {
    uint16_t code = 0;
    if (!read_key(code)) {
      line_len = 0;
      return false;
    }
    const uint8_t low = code & 0xFF;
    if (low == '\r' || low == '\n') {
      s.put_char('\n');
      return true;
    }
    if (low == 8) {
      if (line_len > 0) erase_last(s);
      continue;
    }
    if (low == 27) {
      // Esc takes back the whole line typed so far.
      while (line_len > 0) erase_last(s);
      continue;
    }
    // Extended keys (ASCII 0) type nothing. Tab separates like a blank and
    // shows as one. Any other control code or a byte above 126 is typed into
    // the line, shown as "?", so that the entry it is in is judged as typed
    // (a call sign with such a character is invalid) instead of losing it.
    if (low == 0) continue;
    if (line_len == kLineChars) continue;
    line[line_len++] = static_cast<char>(low);
    const bool shown = low >= 32 && low <= 126;
    s.put_char(low == '\t' ? ' ' : shown ? low : '?');
  }
}

}  // namespace

TokenResult scan_token(char* out, size_t cap) {
  // Blank lines and blanks are skipped, as a formatted read of "%s" skips them.
  for (;;) {
    while (line_pos < line_len && is_blank(line[line_pos])) ++line_pos;
    if (line_pos < line_len) break;
    if (!read_line()) {
      if (cap > 0) out[0] = '\0';
      return TokenResult::kEnd;
    }
  }
  const size_t start = line_pos;
  while (line_pos < line_len && !is_blank(line[line_pos])) ++line_pos;
  const size_t n = line_pos - start;
  if (cap == 0 || n > cap - 1) {
    if (cap > 0) out[0] = '\0';
    return TokenResult::kTooLong;
  }
  std::memcpy(out, line.data() + start, n);
  out[n] = '\0';
  return TokenResult::kToken;
}

void reset_console_input() {
  line_len = 0;
  line_pos = 0;
}

}  // namespace platform
