#pragma once
// The operator's call sign, as the console keeps it and the identifier sends it.
inline constexpr int kCallsignField = 10;  // at most 9 characters and the NUL

// "X" stands for no call sign.
extern char callsign[kCallsignField];
