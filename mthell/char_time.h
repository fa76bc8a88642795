#pragma once
// How long the sender takes for one character code, without sending it: used
// to tell the operator how much signal is still to go.
#include <cstdint>

// Milliseconds of waits that mthellsend(c, speed) makes with Big Text Mode
// flag big (0 or 1).
uint32_t mthell_char_ms(int c, int speed, int big);
