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
// A call sign given for the run comes before the file, a default one after
// it (see below); neither is ever written to the file.
int callsign_startup();
// The call sign for this run only (--call), used instead of the file; "" for
// none. At most 9 characters, already validated.
void set_run_callsign(const char* call);
// The call sign used when the file gives none (the settings' call), before
// the prompt; "" for none. At most 9 characters, already validated.
void set_default_callsign(const char* call);
// Upper-cases the entry in place and accepts only digits, letters and '/'.
bool validate_callsign(char* entry);
