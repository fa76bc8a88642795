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
// The key code of a printable ASCII character on a US layout (scan code high).
uint16_t for_ascii(uint8_t ascii);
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
};

void install_keys(KeySource* source);
KeySource* installed_keys();

// The type-ahead queue.
void push_key(uint16_t code);
void clear_type_ahead();
size_t keys_waiting();

// Nonzero (the key code) when a key is waiting; 1: look, 0: read (blocking).
int bioskey(int cmd);
// Nonzero when a key is waiting.
int kbhit();
// Reads one key without echo; returns its low byte (0 for extended keys).
// When no key can ever come, returns Esc's 27.
int getch();
void set_waiting_for_keys(bool waiting);

}  // namespace platform
