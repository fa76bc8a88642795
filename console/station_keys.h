#pragma once
// The keys of the operator's station, beyond the console's own: every key
// the console uses keeps its meaning, and these are keys it has no use for.
#include <cstdint>

#include "platform/keyboard.h"
#include "platform/station_key_codes.h"

// Stops what is being sent now and empties the buffer. A control key, since
// every terminal delivers those as they are (function keys and Pause not).
inline constexpr uint16_t kAbortKey = platform::key::kCtrlX;
inline constexpr const char* kAbortKeyName = "Ctrl-X";
// The transmit level, 1 dB a press.
inline constexpr uint16_t kLevelUpKey = platform::key::kPgUp;
inline constexpr uint16_t kLevelDownKey = platform::key::kPgDn;
inline constexpr double kLevelStepDb = 1.0;
// Asks for the other station's call at row 24.
inline constexpr uint16_t kOtherCallKey = platform::key::kTab;
// Logs the contact with the other station: its reports are asked for at row 24.
inline constexpr uint16_t kLogKey = platform::key::kCtrlL;
inline constexpr const char* kLogKeyName = "Ctrl-L";

// Handles a level key (at once, also while a character is being sent);
// false for any other key.
bool level_key(uint16_t code);
