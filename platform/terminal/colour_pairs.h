#pragma once
// The terminal library's colour pairs, one for each text colour and
// background in use, shared by everything that draws on the terminal: made
// when first needed, dropped with the terminal session.
#include <cstdint>

namespace platform {

// The pair for the terminal's colour numbers fg and bg (0 to 255); 0 (the
// terminal's own colours) once the terminal has no pair left to give.
int16_t colour_pair(int16_t fg, int16_t bg);
// Forgets every pair: a new terminal session starts with none.
void forget_colour_pairs();

}  // namespace platform
