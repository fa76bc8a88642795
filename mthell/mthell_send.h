#pragma once
// The MT Hell character sender: one character code sent as timed, concurrent
// tones on the tone grid, one glyph column at a time.
#include <cstdint>

#include "mthell/glyphs.h"

// The codes that are no glyph: the space and the idle wait.
inline constexpr int kSpaceCode = ' ';
inline constexpr int kIdleCode = 255;
// Column times: the gap before a glyph, and the space.
inline constexpr int kLeadingGapColumns = 4;
inline constexpr int kSpaceColumns = 9;

// The glyph being sent, copied from the table; the sender reads only this copy.
extern letel tmplet;
// Frequency in Hz of tone row 0 for the character being sent.
extern int16_t basefreq;

// Sends character code c (33 to 127 a glyph, 32 the space, 255 the idle wait;
// anything else is ignored) at speed setting 1 to 4, and returns when its time
// has passed. Reads bl and usblsb afresh on every call.
void mthellsend(int c, int speed);
