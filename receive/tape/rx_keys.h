#pragma once
// The receive view's keys. None of them is a key the console uses (Esc,
// Backspace, the printable characters, F2 to F9), nor a key of the operator's
// station (PgUp and PgDn for the level, Tab, Ctrl-X, the macro keys), so they
// work the same in the console's tape and in `monitor`, and the console never
// sees them. The control keys are those every terminal delivers as they are
// and no terminal multiplexer takes for itself (not Ctrl-A, Ctrl-B).
#include <cstdint>
#include <string>

namespace receive {

enum class RxAction {
  kNone,
  kBandUp,      // Up: the band a tenth of a spacing up in audio
  kBandDown,    // Down
  kCentre,      // Home: the band on the strongest signal from 300 to 3000 Hz
  kGrid,        // End: the band back on the grid our chip sounds
  kSlower,      // Left: speed setting down (1 goes to 4), locked
  kFaster,      // Right: speed setting up (4 goes to 1), locked
  kSideband,    // Ins: USB / LSB, locked
  kTextMode,    // Del: Normal / Big Text Mode, locked
  kAutomatic,   // Ctrl-R: the setting found per transmission again
  kOlder,       // Ctrl-P: the decoded lines a row back
  kNewer,       // Ctrl-N: a row forward, back to the tape at the newest
  kPicture,     // Ctrl-T: the tape's picture into a PNG
  kAfc,         // Ctrl-F: the automatic frequency control on / off
  kBrighter,    // Ctrl-U: brightness a step up
  kDarker,      // Ctrl-D: a step down
  kHarder,      // Ctrl-K: contrast a step up
  kSofter,      // Ctrl-Y: a step down
};

// The control keys' codes.
uint16_t rx_key_code(RxAction action);

RxAction rx_action_for(uint16_t key_code);

// The keys as the view lists them, in `width` columns or fewer when it can:
// "Up/Down tune  Home centre  ..." followed by `extra` ("Esc end").
std::string rx_key_help(const std::string& extra, int width);

}  // namespace receive
