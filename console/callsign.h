#pragma once
// The operator's call sign, its file "CALLSIGN.TXT" and the start-up prompt.
#include "state/callsign.h"

inline constexpr const char* kCallsignFile = "CALLSIGN.TXT";

// Replaces callsign by the first token of the call sign file; a token that
// would not fit the field, or that holds no printable ASCII character, is not
// used.
void getcs();
// Writes callsign to the file, then reads it back with getcs(). The file is
// replaced whole or not at all: a save that fails says so ("Cannot write file
// CALLSIGN.TXT"), leaves the old file, and keeps callsign for this run.
void savecs();
// Start-up: reads the file if it exists, and asks for the call sign while none
// is known. Returns 0 when the console input ended before a call sign came.
int callsign_startup();
// Upper-cases the entry in place and accepts only digits, letters and '/'.
bool validate_callsign(char* entry);
