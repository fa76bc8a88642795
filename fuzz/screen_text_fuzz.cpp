// The 80x25 screen model: the fuzz bytes are a program of console operations
// (window, gotoxy, textcolor, textbackground, clrscr, text of any bytes, the
// line editor's cursor and cell changes, status marks). After every operation the cursor is
// on the screen; at the end every cell's colours are in range and the dump
// has its fixed shape.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_rig.h"
#include "platform/text_screen.h"

namespace {

using platform::TextScreen;

// Reads the operation stream; past its end every read gives 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Mostly small coordinates, sometimes far outside the screen either way,
  // up to the ends of int.
  int coord() {
    const auto b = static_cast<int8_t>(byte());
    if (b == -128) return static_cast<int16_t>(word(2));
    if (b == -127) return static_cast<int32_t>(word(4));
    if (b == -126) return INT_MAX - byte();
    if (b == -125) return INT_MIN + byte();
    return b;
  }
  // n bytes, little endian.
  uint32_t word(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::string_view text(size_t n) {
    const size_t take = std::min(n, size_ - std::min(at_, size_));
    const std::string_view s(reinterpret_cast<const char*>(data_ + at_), take);
    at_ += take;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void check_cursor() {
  const TextScreen& s = platform::screen();
  fuzz::require(s.cursor_col() >= 1 && s.cursor_col() <= TextScreen::kCols, "cursor column inside 1..80");
  fuzz::require(s.cursor_row() >= 1 && s.cursor_row() <= TextScreen::kRows, "cursor row inside 1..25");
}

// The dump: 25 lines of 80 characters (UTF-8), 25 lines of 160 hex digits, "--".
void check_dump() {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  if (!f) return;
  platform::screen().dump(f);
  std::fclose(f);
  const std::string_view all(buf, len);
  size_t at = 0;
  for (int line = 0; line < 2 * TextScreen::kRows + 1; ++line) {
    const size_t end = all.find('\n', at);
    fuzz::require(end != std::string_view::npos, "the dump has 51 lines");
    const std::string_view s = all.substr(at, end - at);
    if (line < TextScreen::kRows) {
      size_t chars = 0;
      for (char c : s) chars += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
      fuzz::require(chars == TextScreen::kCols, "a text line of the dump holds 80 characters");
    } else if (line < 2 * TextScreen::kRows) {
      fuzz::require(s.size() == 2 * TextScreen::kCols &&
                        s.find_first_not_of("0123456789abcdef") == std::string_view::npos,
                    "a colour line of the dump holds 160 hex digits");
    } else {
      fuzz::require(s == "--", "the dump ends with --");
    }
    at = end + 1;
  }
  fuzz::require(at == all.size(), "nothing after the dump's end line");
  std::free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* const devnull = std::fopen("/dev/null", "w");
  platform::screen() = TextScreen{};
  Reader in(data, size);
  int ops = 0;
  while (!in.done() && ops++ < 4096) {
    switch (in.byte() % 12) {
      case 0: {
        const int left = in.coord(), top = in.coord(), right = in.coord(), bottom = in.coord();
        platform::window(left, top, right, bottom);
        break;
      }
      case 1: {
        const int col = in.coord(), row = in.coord();
        platform::gotoxy(col, row);
        break;
      }
      case 2: platform::textcolor(in.coord()); break;
      case 3: platform::textbackground(in.coord()); break;
      case 4: platform::clrscr(); break;
      case 5: platform::screen().put_text(in.text(in.byte())); break;
      case 6: platform::screen().put_char(in.byte()); break;
      case 7: {
        // Longer than printf's own buffer now and then.
        const std::string s(in.text(in.byte() * 4u));
        platform::printf("%s", s.c_str());
        break;
      }
      case 8: {
        const int col = in.coord(), row = in.coord();
        platform::screen().set_cursor(col, row);
        break;
      }
      case 9: {
        const int col = in.coord(), row = in.coord();
        platform::screen().set_char(col, row, in.byte());
        break;
      }
      case 10: {
        const int col = in.coord(), row = in.coord();
        const uint8_t ch = in.byte(), fg = in.byte(), bg = in.byte();
        platform::screen().set_cell(col, row, platform::Cell{ch, fg, bg});
        break;
      }
      default: {
        const int col = in.coord(), row = in.coord();
        (void)platform::screen().cell(col, row);
        (void)platform::row_utf8(platform::screen(), row);
        break;
      }
    }
    check_cursor();
  }
  fuzz::ConsoleRig::check_screen();
  platform::screen().dump(devnull);
  check_dump();
  return 0;
}
