/*
 * Turns characters into 16-bit PC key codes and holds arriving keys in a ring until the program
 * reads them. An installed source delivers keys through push_key, where an installed tap may take
 * them first; what is left enters the ring. The reading calls pump the source before they look,
 * and read_key also blocks on it when the ring is empty. Source, tap and ring are shared by all
 * callers and carry no locking.
 */
#include "platform/keyboard.h"

#include <array>

namespace platform {
namespace {

// The US layout: each key's scan code with its unshifted and shifted character.
struct KeyCap {
  uint8_t scan;
  char normal;
  char shifted;
};

constexpr KeyCap kUsLayout[] = {
    {0x29, '`', '~'},
    {0x02, '1', '!'},
    {0x03, '2', '@'},
    {0x04, '3', '#'},
    {0x05, '4', '$'},
    {0x06, '5', '%'},
    {0x07, '6', '^'},
    {0x08, '7', '&'},
    {0x09, '8', '*'},
    {0x0A, '9', '('},
    {0x0B, '0', ')'},
    {0x0C, '-', '_'},
    {0x0D, '=', '+'},
    {0x10, 'q', 'Q'},
    {0x11, 'w', 'W'},
    {0x12, 'e', 'E'},
    {0x13, 'r', 'R'},
    {0x14, 't', 'T'},
    {0x15, 'y', 'Y'},
    {0x16, 'u', 'U'},
    {0x17, 'i', 'I'},
    {0x18, 'o', 'O'},
    {0x19, 'p', 'P'},
    {0x1A, '[', '{'},
    {0x1B, ']', '}'},
    {0x2B, '\\', '|'},
    {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'},
    {0x20, 'd', 'D'},
    {0x21, 'f', 'F'},
    {0x22, 'g', 'G'},
    {0x23, 'h', 'H'},
    {0x24, 'j', 'J'},
    {0x25, 'k', 'K'},
    {0x26, 'l', 'L'},
    {0x27, ';', ':'},
    {0x28, '\'', '"'},
    {0x2C, 'z', 'Z'},
    {0x2D, 'x', 'X'},
    {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'},
    {0x30, 'b', 'B'},
    {0x31, 'n', 'N'},
    {0x32, 'm', 'M'},
    {0x33, ',', '<'},
    {0x34, '.', '>'},
    {0x35, '/', '?'},
    {0x39, ' ', ' '},
};

// Scan code for each printable ASCII character, 0 where no key types it.
constexpr std::array<uint8_t, 128> make_scan_table() {
  std::array<uint8_t, 128> t{};
  for (const KeyCap& k : kUsLayout) {
    t[static_cast<uint8_t>(k.normal)] = k.scan;
    t[static_cast<uint8_t>(k.shifted)] = k.scan;
  }
  return t;
}
constexpr std::array<uint8_t, 128> kScanOf = make_scan_table();

constexpr bool every_printable_has_one_key() {
  int uses[128] = {};
  for (const KeyCap& k : kUsLayout) {
    ++uses[static_cast<uint8_t>(k.normal)];
    // Space has the same character in both columns; counting it twice would make its total 2 and
    // fail the assertion below.
    if (k.shifted != k.normal) ++uses[static_cast<uint8_t>(k.shifted)];
  }
  for (int c = 0x20; c < 0x7F; ++c)
    if (uses[c] != 1) return false;
  return true;
}
// 47 keys with two characters each, plus space with one, give the 95 characters 0x20 to 0x7E.
static_assert(sizeof kUsLayout / sizeof kUsLayout[0] == 48);
static_assert(every_printable_has_one_key());
static_assert(kScanOf['a'] == 0x1E && kScanOf['1'] == 0x02 && kScanOf[' '] == 0x39);

// The type-ahead: a ring of fixed size, like the BIOS keyboard buffer.
std::array<uint16_t, kTypeAhead> queue{};
size_t head = 0;  // next key to read
size_t count = 0;

KeySource* source = nullptr;
KeyTap* tap = nullptr;

void pump() {
  if (source) source->pump();
}

// Needs count > 0: count is unsigned, so popping an empty ring would wrap it to a huge value.
uint16_t pop() {
  const uint16_t code = queue[head];
  head = (head + 1) % kTypeAhead;
  --count;
  return code;
}

}  // namespace

namespace key {

uint16_t for_ascii(uint8_t ascii) {
  switch (ascii) {
    case 0: return 0x0300;  // Ctrl-2
    case 8: return kBackspace;
    case 9: return kTab;
    case 10: return 0x1C0A;  // Ctrl-Enter
    case 13: return kEnter;
    case 27: return kEsc;
    case 28: return 0x2B1C;  // Ctrl-backslash
    case 29: return 0x1B1D;  // Ctrl-]
    case 30: return 0x071E;  // Ctrl-6
    case 31: return 0x0C1F;  // Ctrl-minus
    case 127: return 0x0E7F;  // Ctrl-Backspace
    default: break;
  }
  // Borrows the letter's scan code: 3 (Ctrl-C) finds 'c' and gives 0x2E03. Codes 8, 9, 10 and 13
  // never get here, having returned their own keys above.
  if (ascii >= 1 && ascii <= 26) return static_cast<uint16_t>(kScanOf['a' + ascii - 1] << 8 | ascii);
  if (ascii >= 128) return ascii;  // no key of a US keyboard: ASCII alone
  return static_cast<uint16_t>(kScanOf[ascii] << 8 | ascii);
}

uint16_t for_alt(uint8_t ascii) {
  // '1' gives 0x7800 and '9' gives 0x8000.
  if (ascii >= '1' && ascii <= '9') return static_cast<uint16_t>((0x78 + ascii - '1') << 8);
  if (ascii == '0') return 0x8100;
  if (ascii == '-' || ascii == '_') return 0x8200;
  if (ascii == '=' || ascii == '+') return 0x8300;
  if (ascii == ' ') return 0x3920;
  if (ascii < 0x20 || ascii >= 0x7F) return 0;
  // Both characters of a key share its scan code, so 'a' and 'A' both give 0x1E00.
  return static_cast<uint16_t>(kScanOf[ascii] << 8);
}

}  // namespace key

// Only the pointer is kept and nothing here deletes it, so the source must outlive its
// installation. With nullptr, reads end once the ring is empty.
void install_keys(KeySource* s) { source = s; }
KeySource* installed_keys() { return source; }
void install_key_tap(KeyTap* t) { tap = t; }
KeyTap* installed_key_tap() { return tap; }

void collect_keys() {
  if (source) source->collect();
}

bool key_waiting(uint16_t code) {
  for (size_t i = 0; i < count; ++i)
    if (queue[(head + i) % kTypeAhead] == code) return true;
  return false;
}

void push_key(uint16_t code) {
  // The tap comes before the fullness test, so it sees keys even when the ring is full.
  if (tap && tap->take(code)) return;
  // A full buffer drops the new key, as the BIOS does.
  if (count == kTypeAhead) return;
  // The tail is derived, not stored: head 60 with 10 keys waiting writes slot 70 % 64 = 6.
  queue[(head + count) % kTypeAhead] = code;
  ++count;
}

bool type_ahead_full() { return count == kTypeAhead; }

void clear_type_ahead() {
  head = 0;
  count = 0;
}

size_t keys_waiting() { return count; }

bool read_key(uint16_t& code) {
  for (;;) {
    if (count == 0) pump();
    if (count > 0) {
      code = pop();
      return true;
    }
    // A true result does not prove a key is queued, since the tap may have taken it; the loop then
    // waits again. After false, count is checked once more so that a key pushed during the wait is
    // still delivered.
    if (!source || !source->wait_for_key()) {
      if (count == 0) return false;
    }
  }
}

int bioskey(int cmd) {
  if (cmd == 0) {
    uint16_t code = 0;
    // Nothing will ever come: Esc, so a program waiting for a key ends.
    return read_key(code) ? code : key::kEsc;
  }
  pump();
  // The key stays in the ring, so repeated looks return the same code until a read removes it.
  return count > 0 ? queue[head] : 0;
}

int kbhit() {
  pump();
  return count > 0 ? 1 : 0;
}

int getch() {
  uint16_t code = 0;
  if (!read_key(code)) return 27;
  // The whole key is consumed: F1 (0x3B00) returns 0 and its scan code is gone. Callers that need
  // it use read_key or bioskey(0).
  return code & 0xFF;
}

void set_waiting_for_keys(bool waiting) {
  if (source) source->set_waiting_for_keys(waiting);
}

}  // namespace platform
