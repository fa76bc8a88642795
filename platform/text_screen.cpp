/*
 * Keeps the PC screen as a grid of cells, changed by two groups of calls that share one cursor.
 * window(), gotoxy() and clrscr() work within the current window, and clrscr() fills it with the
 * chosen colours; put_char() and the text calls built on it run across the whole screen and leave
 * colours alone. The cursor is held in screen coordinates from 1, so the grid is indexed with one
 * subtracted. The free console functions act on the single object that screen() returns.
 */
#include "platform/text_screen.h"

#include <cstdarg>
#include <vector>

namespace platform {
namespace {

// What the PC's character generator draws for each byte of code page 437.
// The control range shows its symbols, as the video memory does; 0x00 is an
// empty cell and 0xFF the no-break space.
constexpr std::array<char32_t, 256> kCp437 = {
    U' ', U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',  // 0x00
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',  // 0x08
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',  // 0x10
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',  // 0x18
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'',  // 0x20
    U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',  // 0x28
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',  // 0x30
    U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',  // 0x38
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',  // 0x40
    U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',  // 0x48
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',  // 0x50
    U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',  // 0x58
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',  // 0x60
    U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',  // 0x68
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',  // 0x70
    U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',  // 0x78
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',  // 0x80
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',  // 0x88
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',  // 0x90
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',  // 0x98
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',  // 0xA0
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',  // 0xA8
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',  // 0xB0
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',  // 0xB8
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',  // 0xC0
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',  // 0xC8
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',  // 0xD0
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',  // 0xD8
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',  // 0xE0
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',  // 0xE8
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',  // 0xF0
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',  // 0xF8
};

constexpr bool printable_ascii_is_identity() {
  for (int b = 0x20; b < 0x7F; ++b)
    if (kCp437[b] != static_cast<char32_t>(b)) return false;
  return true;
}
static_assert(printable_ascii_is_identity());
static_assert(kCp437[0x01] == U'\u263A' && kCp437[0x7F] == U'\u2302');
// A missing entry would shift those behind it and leave a zero at the end, so fixed points up to
// 0xFF catch a slip in the rows above.
static_assert(kCp437[0x80] == U'\u00C7' && kCp437[0xDB] == U'\u2588' && kCp437[0xFF] == U'\u00A0');

constexpr char kHex[] = "0123456789abcdef";

// The colours of a row that scrolls in at the bottom.
constexpr Cell kScrollFill{' ', 7, 0};

}  // namespace

TextScreen::TextScreen() = default;

// Colours and cells stay as they are. window(10, 5, 40, 20) puts the cursor at screen column 10,
// row 5, the place gotoxy(1, 1) then means.
void TextScreen::window(int left, int top, int right, int bottom) {
  // An impossible window is ignored, as the PC's console library does.
  if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom) return;
  win_left_ = left;
  win_top_ = top;
  win_right_ = right;
  win_bottom_ = bottom;
  cur_col_ = left;
  cur_row_ = top;
  ++generation_;
}

// Only the low three bits count, so 9 gives background 1. No cell changes until clrscr() fills
// with the new colour, hence no new generation here.
void TextScreen::textbackground(int colour) { bg_ = colour & 0x07; }
void TextScreen::textcolor(int colour) { fg_ = colour & 0x0F; }

// This is how the chosen colours reach the screen: they are stored in the cells, and text written
// later by put_char() shows in them.
void TextScreen::clrscr() {
  const Cell blank{' ', static_cast<uint8_t>(fg_), static_cast<uint8_t>(bg_)};
  for (int r = win_top_; r <= win_bottom_; ++r)
    for (int c = win_left_; c <= win_right_; ++c) cells_[r - 1][c - 1] = blank;
  cur_col_ = win_left_;
  cur_row_ = win_top_;
  ++generation_;
}

void TextScreen::gotoxy(int col, int row) {
  // Checked against the window's size before adding, so no position
  // overflows.
  if (col < 1 || row < 1 || col > win_right_ - win_left_ + 1 || row > win_bottom_ - win_top_ + 1) return;
  // With a window from column 10 to 40, col may be 1 to 31, and 31 gives 10 + 31 - 1 = 40, the
  // window's last column.
  cur_col_ = win_left_ + col - 1;
  cur_row_ = win_top_ + row - 1;
  ++generation_;
}

// Moves the whole screen, whatever the window. Going from the top down, each row is copied before
// it is overwritten. The caller moves the cursor and raises generation_.
void TextScreen::scroll_up() {
  for (int r = 1; r < kRows; ++r) cells_[r - 1] = cells_[r];
  cells_[kRows - 1].fill(kScrollFill);
}

void TextScreen::put_char(uint8_t ch) {
  // Newline is the one control byte acted on; others, such as a carriage return, are stored and
  // show as their code page symbol.
  if (ch == '\n') {
    cur_col_ = 1;
    ++cur_row_;
  } else {
    cells_[cur_row_ - 1][cur_col_ - 1].ch = ch;
    // The cursor wraps at once, as the console does: a full row leaves it at
    // column 1 of the next.
    if (++cur_col_ > kCols) {
      cur_col_ = 1;
      ++cur_row_;
    }
  }
  // Keeps the cursor inside the grid for the next write. A character put at column 80 of row 25
  // moves the cursor to column 1 of row 26; the scroll lifts that character to row 24 and the
  // cursor returns to row 25.
  if (cur_row_ > kRows) {
    scroll_up();
    cur_row_ = kRows;
  }
  ++generation_;
}

void TextScreen::put_text(std::string_view text) {
  for (char c : text) put_char(static_cast<uint8_t>(c));
}

void TextScreen::set_cursor(int col, int row) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  cur_col_ = col;
  cur_row_ = row;
  ++generation_;
}

void TextScreen::set_char(int col, int row, uint8_t ch) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  cells_[row - 1][col - 1].ch = ch;
  ++generation_;
}

void TextScreen::set_cell(int col, int row, const Cell& cell) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  cells_[row - 1][col - 1] = Cell{cell.ch, static_cast<uint8_t>(cell.fg & 0x0F), static_cast<uint8_t>(cell.bg & 0x07)};
  ++generation_;
}

const Cell& TextScreen::cell(int col, int row) const {
  // One shared blank cell answers for positions off the screen, so there is a cell to refer to
  // either way.
  static const Cell outside{};
  if (col < 1 || col > kCols || row < 1 || row > kRows) return outside;
  return cells_[row - 1][col - 1];
}

void TextScreen::dump(std::FILE* out) const {
  std::string text;
  // Three bytes per character are enough because the table has no code point above U+FFFF: 25 *
  // 241 + 25 * 161 + 3 = 10053 bytes.
  text.reserve(kRows * (kCols * 3 + 1) + kRows * (2 * kCols + 1) + 3);
  for (int r = 1; r <= kRows; ++r) {
    text += row_utf8(*this, r);
    text += '\n';
  }
  for (const auto& row : cells_) {
    for (const Cell& c : row) {
      // Background comes first: text colour 15 on background 1 gives 1f.
      text += kHex[c.bg & 0x0F];
      text += kHex[c.fg & 0x0F];
    }
    text += '\n';
  }
  text += "--\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

TextScreen& screen() {
  static TextScreen the_screen;
  return the_screen;
}

void window(int left, int top, int right, int bottom) { screen().window(left, top, right, bottom); }
void textbackground(int colour) { screen().textbackground(colour); }
void textcolor(int colour) { screen().textcolor(colour); }
void clrscr() { screen().clrscr(); }
void gotoxy(int col, int row) { screen().gotoxy(col, row); }

void printf(const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  // vsnprintf uses up the argument list it is given, so the second pass for long text needs its
  // own copy, made before the first.
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the terminating null: 511 characters fit in small, 512 do not.
  if (static_cast<size_t>(n) < sizeof small) {
    screen().put_text(std::string_view(small, static_cast<size_t>(n)));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    screen().put_text(std::string_view(big.data(), static_cast<size_t>(n)));
  }
  va_end(again);
}

char32_t cp437_to_unicode(uint8_t byte) { return kCp437[byte]; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example, U+2588 becomes E2 96 88.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A row off the screen gives 80 spaces, since cell() returns its blank there. The reserve is a
// minimum: box-drawing characters take three bytes each.
std::string row_utf8(const TextScreen& screen, int row) {
  std::string line;
  line.reserve(TextScreen::kCols);
  for (int c = 1; c <= TextScreen::kCols; ++c) append_utf8(line, cp437_to_unicode(screen.cell(c, row).ch));
  return line;
}

}  // namespace platform
