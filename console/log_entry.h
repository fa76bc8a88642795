#pragma once
// Logging the contact with the other station. The log key opens an entry
// line at row 24 (where Tab asks for the call) with the reports, RST sent and
// received, each 599 until changed: letters, digits, '+' and '-' (at most 5;
// the first typed replaces the 599), Backspace, Tab to the other report,
// Enter to log the contact, Esc to leave it unlogged (the log key again
// changes nothing). The transmit loop goes on meanwhile, and other keys keep
// their meaning. Without the other station's call the row says how to give it.
#include <cstdint>

inline constexpr const char* kDefaultReport = "599";

bool log_entry_open();
// Opens the entry for the call set now (or says that none is).
void begin_log_entry();
// A key while the entry is open; false when the entry has no use for it.
bool log_entry_key(uint16_t code);
// Draws the entry again (after a screen was drawn from scratch).
void show_log_entry();
