#pragma once
// The CW identifier: "DE " and the call sign in Morse on one 900 Hz tone.

// Sends the whole identification (F3) and blocks until it is done; afterwards
// the chip is reset with the piano voice on channels 0 to 6, ready for MT Hell.
void cwid();
