#pragma once
// The escape sequences that the common terminal families send for their keys,
// known here whatever the terminal's description says (a terminal inside
// tmux or screen, or one whose description lacks function keys):
//   xterm and its kin: F1-F4 ESC O P..S, F5-F12 ESC [ 15~ 17~ 18~ 19~ 20~
//     21~ 23~ 24~, modifiers as a second parameter (ESC [ 1;5P, ESC [ 15;2~)
//     or, in older versions, a digit after ESC O (ESC O 2P);
//   VT220, rxvt and PuTTY: F1-F5 ESC [ 11~ .. 15~, rxvt's finals $ ^ @ for
//     Shift, Ctrl and Ctrl-Shift;
//   the Linux console: F1-F5 ESC [ [ A..E;
// and the cursor and editing keys of all of them in normal and application
// mode, the keypad in application mode, Shift-Tab. Pure functions.
#include <cstddef>
#include <cstdint>

namespace platform {

enum class KeyModifier { kPlain, kShift, kCtrl, kAlt };

// The PC's code for function key n (1 to 12) with a modifier.
uint16_t function_key_code(int n, KeyModifier m);

enum class SequenceMatch {
  kNone,     // no escape sequence: an Esc, then other keys
  kPrefix,   // the start of one; more has to come
  kKey,      // a whole sequence of a known key
  kUnknown,  // a whole sequence of the escape syntax that no known key sends
};

struct SequenceResult {
  SequenceMatch match;
  uint16_t code;  // for kKey: the key code, 0 when the PC has no such key
};

// What the characters s[0..n) are, s[0] being Esc (n >= 1).
SequenceResult match_sequence(const uint32_t* s, size_t n);

}  // namespace platform
