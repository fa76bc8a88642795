#pragma once
// The other station's call, for a macro's <CALL> and the status row. Tab
// opens an entry line at row 24 (black, below the transmit area) while the
// transmit loop goes on: letters, digits and '/' (upper-cased, at most 9),
// Backspace, Enter to take it (an empty entry clears the call), Tab again or
// Esc to leave the call as it was. Other keys keep their meaning meanwhile.
#include <cstdint>

#include "state/callsign.h"

// "" while none is set.
extern char other_call[kCallsignField];

bool other_call_editing();
// Opens the entry line.
void begin_other_call();
// A key while the line is open; false when the entry line has no use for
// it (the console then handles it).
bool other_call_key(uint16_t code);
// Draws the entry line again (after a screen was drawn from scratch).
void show_other_call_entry();
