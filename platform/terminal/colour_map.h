#pragma once
// The PC's 16 text colours on a terminal. The PC numbers them blue-first
// (1 blue, 4 red), the terminal red-first (1 red, 4 blue); colours 8 to 15 are
// the bright ones, drawn bright where the terminal has 16 colours, else bold.
#include <cstdint>

namespace platform {

struct TerminalColour {
  int16_t colour;  // the terminal's colour number
  bool bold;       // bright by the bold attribute
};

TerminalColour terminal_colour(int pc_colour, int terminal_colours);

}  // namespace platform
