#include "platform/terminal/key_sequences.h"

#include "platform/keyboard.h"

namespace platform {
namespace {

constexpr uint32_t kEsc = 27;
constexpr uint16_t kKeypadCentre = 0x4C00;
constexpr uint16_t kShiftTab = 0x0F00;

// The PC's function key codes: F1-F10 in one run per modifier, F11 and F12
// in another.
constexpr uint8_t kF1Scan[] = {0x3B, 0x54, 0x5E, 0x68};
constexpr uint8_t kF11Scan[] = {0x85, 0x87, 0x89, 0x8B};
static_assert(kF1Scan[0] << 8 == key::kF1 && kF11Scan[0] << 8 == key::kF11);

bool final_byte(uint32_t c) { return c >= 0x40 && c <= 0x7E; }
bool parameter_byte(uint32_t c) { return c >= 0x30 && c <= 0x3F; }
// '$' would be one too, but rxvt ends its Shift sequences with it.
bool intermediate_byte(uint32_t c) { return c >= 0x20 && c <= 0x2F && c != '$'; }

struct Modifiers {
  bool shift = false, ctrl = false, alt = false;
};

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
Modifiers from_parameter(int m) {
  Modifiers r;
  if (m <= 1) return r;
  const int bits = m - 1;
  r.shift = bits & 1;
  r.alt = (bits & 2) || (bits & 8);
  r.ctrl = bits & 4;
  return r;
}

// The PC gives Alt precedence over Ctrl, and Ctrl over Shift.
KeyModifier strongest(Modifiers m) {
  if (m.alt) return KeyModifier::kAlt;
  if (m.ctrl) return KeyModifier::kCtrl;
  if (m.shift) return KeyModifier::kShift;
  return KeyModifier::kPlain;
}

SequenceResult key_result(uint16_t code) { return {SequenceMatch::kKey, code}; }
constexpr SequenceResult kUnknown{SequenceMatch::kUnknown, 0};
constexpr SequenceResult kPrefix{SequenceMatch::kPrefix, 0};
constexpr SequenceResult kNone{SequenceMatch::kNone, 0};

// A cursor or editing key: Shift leaves it the plain key; with Ctrl or Alt
// the console has no use for it.
SequenceResult editing_key(uint16_t code, Modifiers m) {
  return key_result(m.ctrl || m.alt ? 0 : code);
}

SequenceResult function_key(int n, Modifiers m) { return key_result(function_key_code(n, strongest(m))); }

// ESC [ n ~ (and rxvt's $ ^ @ finals): the VT220's numbered keys.
SequenceResult numbered_key(int n, Modifiers m) {
  switch (n) {
    case 1: case 7: return editing_key(key::kHome, m);
    case 2: return editing_key(key::kIns, m);
    case 3: return editing_key(key::kDel, m);
    case 4: case 8: return editing_key(key::kEnd, m);
    case 5: return editing_key(key::kPgUp, m);
    case 6: return editing_key(key::kPgDn, m);
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10, m);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11, m);
    case 23: case 24: return function_key(n - 12, m);
    default: return kUnknown;
  }
}

// A final letter that means the same after ESC [ and after ESC O.
SequenceResult lettered_key(uint32_t final, Modifiers m) {
  switch (final) {
    case 'A': return editing_key(key::kUp, m);
    case 'B': return editing_key(key::kDown, m);
    case 'C': return editing_key(key::kRight, m);
    case 'D': return editing_key(key::kLeft, m);
    case 'H': return editing_key(key::kHome, m);
    case 'F': return editing_key(key::kEnd, m);
    case 'E': return editing_key(kKeypadCentre, m);
    case 'P': case 'Q': case 'R': case 'S': return function_key(static_cast<int>(final - 'P') + 1, m);
    default: return kUnknown;
  }
}

// Parameters of the form n;m (digits and semicolons only); false for others
// (private markers, more than two numbers).
bool parse_parameters(const uint32_t* p, size_t n, int& first, int& second) {
  int values[2] = {0, 0};
  bool given[2] = {false, false};
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == ';') {
      if (++k > 1) return false;
    } else if (p[i] >= '0' && p[i] <= '9') {
      if (values[k] < 10000) values[k] = values[k] * 10 + static_cast<int>(p[i] - '0');
      given[k] = true;
    } else {
      return false;
    }
  }
  first = given[0] ? values[0] : 1;
  second = given[1] ? values[1] : 1;
  return true;
}

// After ESC [ : the Linux console's ESC [ [ x, or parameters, intermediates
// and a final byte.
SequenceResult match_csi(const uint32_t* b, size_t n) {
  if (n == 0) return kPrefix;
  if (b[0] == '[') {
    if (n == 1) return kPrefix;
    if (n > 2 || !final_byte(b[1])) return kNone;
    if (b[1] >= 'A' && b[1] <= 'E') return function_key(static_cast<int>(b[1] - 'A') + 1, {});
    return kUnknown;
  }
  size_t i = 0;
  while (i < n && parameter_byte(b[i])) ++i;
  const size_t params = i;
  while (i < n && intermediate_byte(b[i])) ++i;
  if (i == n) return kPrefix;
  if (i != n - 1 || !(final_byte(b[i]) || b[i] == '$')) return kNone;
  if (params != i) return kUnknown;  // intermediates: no key sends them
  int first = 1, second = 1;
  if (!parse_parameters(b, params, first, second)) return kUnknown;
  const uint32_t final = b[i];
  switch (final) {
    case '~': return numbered_key(first, from_parameter(second));
    case '$': return numbered_key(first, {.shift = true});
    case '^': return numbered_key(first, {.ctrl = true});
    case '@': return numbered_key(first, {.shift = true, .ctrl = true});
    case 'G': return editing_key(kKeypadCentre, from_parameter(second));
    case 'Z': return key_result(kShiftTab);
    // rxvt's Shift with the arrows.
    case 'a': case 'b': case 'c': case 'd': return lettered_key(final - 'a' + 'A', {.shift = true});
    default: break;
  }
  // A lettered key carries its modifier as the second parameter after a 1.
  if (first != 1) return kUnknown;
  return lettered_key(final, from_parameter(second));
}

// The keypad in application mode: ESC O and a letter for each key.
SequenceResult keypad_key(uint32_t final) {
  if (final >= 'p' && final <= 'y') return key_result(key::for_ascii(static_cast<uint8_t>('0' + final - 'p')));
  switch (final) {
    case 'M': return key_result(key::kEnter);
    case 'X': return key_result(key::for_ascii('='));
    case 'j': return key_result(key::for_ascii('*'));
    case 'k': return key_result(key::for_ascii('+'));
    case 'l': return key_result(key::for_ascii(','));
    case 'm': return key_result(key::for_ascii('-'));
    case 'n': return key_result(key::for_ascii('.'));
    case 'o': return key_result(key::for_ascii('/'));
    default: return kUnknown;
  }
}

// After ESC O : an optional modifier digit and one final byte.
SequenceResult match_ss3(const uint32_t* b, size_t n) {
  size_t i = 0;
  while (i < n && b[i] >= '0' && b[i] <= '9') ++i;
  if (i == n) return kPrefix;
  if (i != n - 1 || !final_byte(b[i])) return kNone;
  int modifier = i == 0 ? 1 : 0;
  for (size_t k = 0; k < i && modifier < 10000; ++k) modifier = modifier * 10 + static_cast<int>(b[k] - '0');
  const uint32_t final = b[i];
  // rxvt's Ctrl with the arrows.
  if (final >= 'a' && final <= 'd') return key_result(0);
  const SequenceResult keypad = keypad_key(final);
  if (keypad.match == SequenceMatch::kKey) return keypad;
  return lettered_key(final, from_parameter(modifier));
}

}  // namespace

uint16_t function_key_code(int n, KeyModifier m) {
  if (n < 1 || n > 12) return 0;
  const int mi = static_cast<int>(m);
  const int scan = n <= 10 ? kF1Scan[mi] + n - 1 : kF11Scan[mi] + n - 11;
  return static_cast<uint16_t>(scan << 8);
}

SequenceResult match_sequence(const uint32_t* s, size_t n) {
  if (n == 0 || s[0] != kEsc) return kNone;
  if (n == 1) return kPrefix;
  if (s[1] == '[') return match_csi(s + 2, n - 2);
  if (s[1] == 'O') return match_ss3(s + 2, n - 2);
  return kNone;
}

}  // namespace platform
