#pragma once
// The type-ahead transmit buffer: 321 bytes, NUL-terminated, its first byte the
// next to be sent. Typing fills it to 319 at most, the message file to 320.
inline constexpr int kBufferBytes = 321;
inline constexpr int kMessageFileLimit = 320;
inline constexpr int kTypingLimit = 319;
