#include "platform/terminal/key_translation.h"

#include "platform/keyboard.h"
#include "platform/text_screen.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

enum Modifier { kPlain, kShift, kCtrl, kAlt };

// The PC's function key codes: F1-F10 in one run per modifier, F11 and F12
// in another.
constexpr uint8_t kF1Scan[] = {0x3B, 0x54, 0x5E, 0x68};
constexpr uint8_t kF11Scan[] = {0x85, 0x87, 0x89, 0x8B};
static_assert(kF1Scan[kPlain] << 8 == key::kF1 && kF11Scan[kPlain] << 8 == key::kF11);

uint16_t function_key_code(int n, Modifier m) {
  const int scan = n <= 10 ? kF1Scan[m] + n - 1 : kF11Scan[m] + n - 11;
  return static_cast<uint16_t>(scan << 8);
}

// Terminals number the function keys with their modifiers on from F13 in
// blocks of twelve: Shift, Ctrl, Ctrl-Shift, Alt, Alt-Shift. The PC gives
// Ctrl precedence over Shift and Alt over both.
uint16_t curses_function_key(int f) {
  if (f < 1 || f > 63) return 0;
  static constexpr Modifier kBlock[] = {kPlain, kShift, kCtrl, kCtrl, kAlt, kAlt};
  return function_key_code((f - 1) % 12 + 1, kBlock[(f - 1) / 12]);
}

uint16_t curses_key(uint32_t k) {
  if (k >= static_cast<uint32_t>(KEY_F(1)) && k <= static_cast<uint32_t>(KEY_F(63)))
    return curses_function_key(static_cast<int>(k) - KEY_F0);
  switch (k) {
    case KEY_UP: case KEY_SR: return key::kUp;
    case KEY_DOWN: case KEY_SF: return key::kDown;
    case KEY_LEFT: case KEY_SLEFT: return key::kLeft;
    case KEY_RIGHT: case KEY_SRIGHT: return key::kRight;
    case KEY_HOME: case KEY_SHOME: case KEY_A1: return key::kHome;
    case KEY_END: case KEY_SEND: case KEY_C1: return key::kEnd;
    case KEY_PPAGE: case KEY_SPREVIOUS: case KEY_A3: return key::kPgUp;
    case KEY_NPAGE: case KEY_SNEXT: case KEY_C3: return key::kPgDn;
    case KEY_IC: case KEY_SIC: return key::kIns;
    case KEY_DC: case KEY_SDC: return key::kDel;
    case KEY_B2: return 0x4C00;  // the keypad's centre key
    case KEY_BACKSPACE: return key::kBackspace;
    case KEY_ENTER: return key::kEnter;
    case KEY_BTAB: return 0x0F00;  // Shift-Tab
    default: return 0;
  }
}

}  // namespace

uint8_t unicode_to_cp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  for (int b = 0x80; b <= 0xFF; ++b)
    if (cp437_to_unicode(static_cast<uint8_t>(b)) == cp) return static_cast<uint8_t>(b);
  return 0;
}

uint16_t translate_key(RawKey raw) {
  if (raw.function_key) return curses_key(raw.ch);
  switch (raw.ch) {
    case 27: return key::kEsc;
    // Terminals send Backspace as ^H or as DEL.
    case 8: case 127: return key::kBackspace;
    case '\r': case '\n': return key::kEnter;
    default: break;
  }
  if (raw.ch < 0x80) return key::for_ascii(static_cast<uint8_t>(raw.ch));
  // A character beyond ASCII has no key of the US keyboard; the PC types it
  // with Alt and the keypad, which gives its code page 437 byte alone.
  return unicode_to_cp437(raw.ch);
}

size_t translate_keys(const RawKey* raw, size_t n, uint16_t* out) {
  auto plain = [&](size_t i, uint32_t lo, uint32_t hi) {
    return i < n && !raw[i].function_key && raw[i].ch >= lo && raw[i].ch <= hi;
  };
  size_t stored = 0;
  for (size_t i = 0; i < n; ++i) {
    uint16_t code = 0;
    if (plain(i, 27, 27) && plain(i + 1, 0x20, 0x7E)) {
      const uint32_t next = raw[i + 1].ch;
      if ((next == '[' || next == 'O') && i + 2 < n) {
        // A sequence the terminal library did not know (ESC [ ... final byte,
        // or ESC O and one byte): no key, rather than an Esc and some text.
        size_t j = i + 2;
        if (next == '[') {
          while (plain(j, 0x30, 0x3F)) ++j;
          while (plain(j, 0x20, 0x2F)) ++j;
        }
        if (plain(j, 0x40, 0x7E)) ++j;
        i = j - 1;
        continue;
      }
      code = key::for_alt(static_cast<uint8_t>(next));
      ++i;
    } else {
      code = translate_key(raw[i]);
    }
    if (code != 0) out[stored++] = code;
  }
  return stored;
}

}  // namespace platform
