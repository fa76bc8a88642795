#pragma once
// The operator's call sign: at most 9 characters in a 10-character field; "X"
// stands for no call sign.
inline constexpr int kCallsignField = 10;
extern char callsign[kCallsignField];
