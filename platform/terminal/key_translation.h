#pragma once
// What the terminal reports for a key, turned into the PC's 16-bit key codes
// (scan code high, ASCII low). Pure functions: the terminal's I/O lives in
// terminal_keys.cpp.
#include <cstddef>
#include <cstdint>

namespace platform {

// One report of the terminal library: a character (a Unicode code point), or,
// when function_key is set, one of its KEY_* codes.
struct RawKey {
  uint32_t ch;
  bool function_key;
};

// The key code for one report; 0 when the PC has no such key.
uint16_t translate_key(RawKey raw);

// Translates a burst of reports that arrived together. An Esc followed at
// once by a printable character is how a terminal sends Alt with that key:
// the pair becomes the PC's Alt code, so Alt-X does not end the program as an
// Esc would. An escape sequence the terminal library did not recognise
// (ESC [ ... or ESC O x) is dropped whole for the same reason. Reports without
// a PC key are left out. Returns the codes stored
// in out (at most n).
size_t translate_keys(const RawKey* raw, size_t n, uint16_t* out);

// The code page 437 byte that shows a code point, or 0 when none does.
uint8_t unicode_to_cp437(char32_t code_point);

}  // namespace platform
