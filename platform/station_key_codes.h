#pragma once
// The PC's key codes of keys the operator's station uses beyond the console's
// own: Shift+F1 to Shift+F12 (the macro keys), Ctrl-X, the abort key, and
// Ctrl-L, the contact log's.
#include <cstdint>

namespace platform::key {

// Shift+F1 to Shift+F10 follow on from 0x5400, Shift+F11 and Shift+F12 sit
// with F11 and F12.
inline constexpr uint16_t kShiftF1 = 0x5400;
inline constexpr uint16_t kShiftF10 = 0x5D00;
inline constexpr uint16_t kShiftF11 = 0x8700;
inline constexpr uint16_t kShiftF12 = 0x8800;
// Shift+Fn for n from 1 to 12.
constexpr uint16_t shift_f(int n) {
  return n <= 10 ? static_cast<uint16_t>(kShiftF1 + ((n - 1) << 8)) : static_cast<uint16_t>(kShiftF11 + ((n - 11) << 8));
}
static_assert(shift_f(10) == kShiftF10 && shift_f(12) == kShiftF12);

// Ctrl-X: a control code every terminal delivers as it is (scan code of X, ASCII 24).
inline constexpr uint16_t kCtrlX = 0x2D18;
// Ctrl-L: the scan code of L, ASCII 12.
inline constexpr uint16_t kCtrlL = 0x260C;

}  // namespace platform::key
