#pragma once
// The CW identifier: "DE " and the call sign in Morse on one tone, the tone
// base (900 Hz unless the operator moves the grid).
#include <cstdint>

// Sends the whole identification (F3) and blocks until it is done; afterwards
// the chip is reset with the piano voice on channels 0 to 6, ready for MT Hell.
void cwid();

// How long cwid() takes for a call sign, in ms of waits.
uint32_t cwid_ms(const char* call);
