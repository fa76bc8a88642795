#include "platform/terminal/colour_pairs.h"

#include <vector>

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

constexpr int kColours = 256;
// By fg * 256 + bg; 0: not made yet.
std::vector<int16_t> pairs;
int next_pair = 1;

}  // namespace

int16_t colour_pair(int16_t fg, int16_t bg) {
  if (pairs.empty()) pairs.assign(kColours * kColours, 0);
  int16_t& pair = pairs[static_cast<size_t>((fg & 0xFF) * kColours + (bg & 0xFF))];
  if (pair == 0 && next_pair < COLOR_PAIRS && next_pair <= 0x7FFF) {
    pair = static_cast<int16_t>(next_pair++);
    init_pair(pair, fg, bg);
  }
  return pair;
}

void forget_colour_pairs() {
  pairs.clear();
  next_pair = 1;
}

}  // namespace platform
