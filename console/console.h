#pragma once
#include <cstdint>
#include <string>
// The operator's console: start-up, the help screen and transmit area, the
// main loop with its key dispatch, and the shut-down.

// The system's entry point: runs until Esc and returns 1, the exit status.
// It starts at the given speed setting (1 to 4), F4 steps it from there; the
// sideband and Big Text Mode it starts with are those of state/modes.h.
int console_main(int start_speed = 1);

// For the status row while the console runs: the time in ms the transmit
// buffer still needs on the air at the current settings, and the speed setting.
uint32_t console_buffer_ms();
int console_speed();
// What the transmit buffer still holds, the character under way first (a
// macro's <CWID> as the byte kCwidMark).
std::string console_buffer_text();
// True while the CW identification is under way (F3, or a macro's <CWID>).
bool console_in_cw_id();
// True once the console's screen is drawn and its loop runs (after the call
// sign prompt).
bool console_drawn();

// Draws the help screen from scratch for a speed setting and the current modes;
// leaves the whole screen as the window, background 0, text colour 7.
void textwind(int speed);
// Makes the transmit area (rows 20 to 23, cyan) the window and clears it;
// leaves text colour 15 selected.
void morsewind();
