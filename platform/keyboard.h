#pragma once
// The PC keyboard: 16-bit key codes (scan code high, ASCII low) waiting in a
// type-ahead queue. A backend (the terminal, a key script) feeds the queue.
#include <cstddef>
#include <cstdint>

namespace platform {

namespace key {
inline constexpr uint16_t kEsc = 0x011B;
inline constexpr uint16_t kBackspace = 0x0E08;
inline constexpr uint16_t kTab = 0x0F09;
inline constexpr uint16_t kEnter = 0x1C0D;
inline constexpr uint16_t kF1 = 0x3B00;
inline constexpr uint16_t kF2 = 0x3C00;
inline constexpr uint16_t kF3 = 0x3D00;
inline constexpr uint16_t kF4 = 0x3E00;
inline constexpr uint16_t kF5 = 0x3F00;
inline constexpr uint16_t kF6 = 0x4000;
inline constexpr uint16_t kF7 = 0x4100;
inline constexpr uint16_t kF8 = 0x4200;
inline constexpr uint16_t kF9 = 0x4300;
inline constexpr uint16_t kF10 = 0x4400;
inline constexpr uint16_t kF11 = 0x8500;
inline constexpr uint16_t kF12 = 0x8600;
inline constexpr uint16_t kUp = 0x4800;
inline constexpr uint16_t kDown = 0x5000;
inline constexpr uint16_t kLeft = 0x4B00;
inline constexpr uint16_t kRight = 0x4D00;
inline constexpr uint16_t kHome = 0x4700;
inline constexpr uint16_t kEnd = 0x4F00;
inline constexpr uint16_t kPgUp = 0x4900;
inline constexpr uint16_t kPgDn = 0x5100;
inline constexpr uint16_t kIns = 0x5200;
inline constexpr uint16_t kDel = 0x5300;
// The key code of a printable ASCII character on a US layout (scan code high).
// Control codes give what the PC gives for them: 8 Backspace, 9 Tab, 13 Enter,
// 27 Esc, 10 Ctrl-Enter, 1-26 Ctrl-A to Ctrl-Z, 0 and 28-31 their Ctrl keys.
uint16_t for_ascii(uint8_t ascii);
// The Alt key code of a character (scan code high, ASCII 0): Alt-A 0x1E00,
// Alt-1 0x7800 ... Alt-0 0x8100, Alt-- 0x8200, Alt-= 0x8300; 0 for none.
uint16_t for_alt(uint8_t ascii);
}  // namespace key

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Moves every key that has arrived by now into the type-ahead (push_key).
  virtual void pump() = 0;
  // Blocks until at least one key has been pushed; time goes on meanwhile
  // (the chip keeps sounding). Returns false when no key will ever come.
  virtual bool wait_for_key() = 0;
  // Told whether the program now waits for nothing but keys (buffer empty,
  // tune-up running): a finished key script then types its closing Esc.
  virtual void set_waiting_for_keys(bool /*waiting*/) {}
  // Moves the keys that have arrived by now into the type-ahead and does
  // nothing else a look for keys may do (a key script's snaps wait for the
  // next real look). Called between the chunks of a wait.
  virtual void collect() { pump(); }
};

void install_keys(KeySource* source);
KeySource* installed_keys();

// Takes some keys for itself before they reach the type-ahead (the receive
// tape's tuning keys in the console, which the console has no use for).
class KeyTap {
 public:
  virtual ~KeyTap() = default;
  // True when the key was taken; it then never reaches the type-ahead.
  virtual bool take(uint16_t code) = 0;
};
void install_key_tap(KeyTap* tap);
// The tap installed now, or nullptr: a new tap passes on what it leaves.
KeyTap* installed_key_tap();

// Between the chunks of a wait: the keys that have arrived by now go into
// the type-ahead (through the tap), where keys that act at once are seen.
void collect_keys();
// Whether a key with this code waits in the type-ahead.
bool key_waiting(uint16_t code);

// The type-ahead queue. It holds kTypeAhead keys; a key pushed into a full
// queue is dropped, so a source that must not lose keys checks type_ahead_full().
inline constexpr size_t kTypeAhead = 64;
void push_key(uint16_t code);
bool type_ahead_full();
void clear_type_ahead();
size_t keys_waiting();

// Nonzero (the key code) when a key is waiting; 1: look, 0: read (blocking;
// Esc's code when no key can ever come).
int bioskey(int cmd);
// Nonzero when a key is waiting.
int kbhit();
// Reads one key without echo; returns its low byte (0 for extended keys).
// When no key can ever come, returns Esc's 27.
int getch();
void set_waiting_for_keys(bool waiting);
// Reads the next key code, blocking until one comes; false when no key will
// ever come (a finished key script).
bool read_key(uint16_t& code);

}  // namespace platform
