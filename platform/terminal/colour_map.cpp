#include "platform/terminal/colour_map.h"

namespace platform {
namespace {

// PC colour 0-7 -> the terminal's (ANSI) colour number.
constexpr int16_t kPcToTerminal[8] = {
    0,  // black
    4,  // blue
    2,  // green
    6,  // cyan
    1,  // red
    5,  // magenta
    3,  // brown: the terminal's (dark) yellow
    7,  // light grey: the terminal's white
};

}  // namespace

TerminalColour terminal_colour(int pc_colour, int terminal_colours) {
  const int16_t base = kPcToTerminal[pc_colour & 7];
  if ((pc_colour & 8) == 0) return {base, false};
  if (terminal_colours >= 16) return {static_cast<int16_t>(base + 8), false};
  return {base, true};
}

}  // namespace platform
