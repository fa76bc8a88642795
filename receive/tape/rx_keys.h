#pragma once
// The receive view's keys. None of them is a key the console uses (Esc,
// Backspace, the printable characters, F2 to F9), so they work the same in
// the console's tape and in `monitor`, and the console never sees them.
#include <cstdint>
#include <string>

namespace receive {

enum class RxAction {
  kNone,
  kBandUp,      // Up: the band a tenth of a spacing up in audio
  kBandDown,    // Down
  kCentre,      // Home: the band on the strongest signal from 300 to 3000 Hz
  kGrid,        // End: the band back on the grid our chip sounds
  kSlower,      // Left: speed setting down (1 goes to 4)
  kFaster,      // Right: speed setting up (4 goes to 1)
  kSideband,    // Ins: USB / LSB
  kTextMode,    // Del: Normal / Big Text Mode
};

RxAction rx_action_for(uint16_t key_code);

// The keys as the view lists them, in `width` columns or fewer when it can:
// "Up/Down tune  Home centre  ..." followed by `extra` ("Esc end").
std::string rx_key_help(const std::string& extra, int width);

}  // namespace receive
