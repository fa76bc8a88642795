// Start-up, the main loop with its key phase and transmit step, and the
// shut-down.
#include "console/console.h"

#include <cstdint>
#include <cstring>

#include "console/callsign.h"
#include "console/cq_call.h"
#include "console/message_file.h"
#include "state/modes.h"
#include "console/transmit_buffer.h"
#include "console/tune_up.h"
#include "cwid/cwid.h"
#include "fm/fm_driver.h"
#include "mthell/char_time.h"
#include "mthell/mthell_send.h"
#include "mthell/tone_grid.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"
#include "platform/transmitter.h"

namespace {

namespace key = platform::key;

// The character a key code carries (its low byte).
constexpr int ascii_of(uint16_t code) { return code & 0xFF; }

struct Console {
  char pword[kBufferBytes];
  int speed = 1;
  int finish = 0;
};

void print_buffer(const Console& con) {
  platform::clrscr();
  platform::printf("%s", con.pword);
}

void redraw(const Console& con) {
  textwind(con.speed);
  morsewind();
}

// Handles one key; returns false when the key phase ends here.
bool handle_key(Console& con, uint16_t code) {
  const int low = ascii_of(code);
  if (low == ascii_of(key::kEsc)) con.finish = 1;
  if (code == key::kF9) {
    usblsb = usblsb == 1 ? -1 : 1;
    redraw(con);
  }
  if (code == key::kF8 && !load_message_file(con.pword)) return false;
  if (code == key::kF5) {
    platform::begin_signal();
    tune_up();
    platform::end_signal();
    redraw(con);
  }
  if (code == key::kF2) cq_call(con.pword);
  if (code == key::kF6) {
    std::memset(con.pword, 0, sizeof con.pword);
    platform::clrscr();
  }
  if (code == key::kF3) {
    platform::begin_signal();
    cwid();
    platform::end_signal();
  }
  if (code == key::kF7) {
    bl = bl == 0 ? 1 : 0;
    redraw(con);
  }
  if (code == key::kF4) {
    con.speed = con.speed == kMaxSpeed ? 1 : con.speed + 1;
    redraw(con);
  }
  if (low == ascii_of(key::kBackspace)) {
    // Backspace ends the key phase, so keys behind it wait for the next pass.
    const size_t len = std::strlen(con.pword);
    if (len > 0) {
      con.pword[len - 1] = '\0';
      print_buffer(con);
    }
    return false;
  }
  if (std::strlen(con.pword) < kTypingLimit && low >= ' ' && low <= '~') {
    const size_t len = std::strlen(con.pword);
    con.pword[len] = static_cast<char>(low);
    con.pword[len + 1] = '\0';
    print_buffer(con);
  }
  return true;
}

void key_phase(Console& con) {
  // A finished key script types its closing Esc only while nothing waits to be sent.
  platform::set_waiting_for_keys(con.pword[0] == '\0');
  if (platform::bioskey(1) == 0) return;
  if (!handle_key(con, static_cast<uint16_t>(platform::bioskey(0)))) return;
  while (platform::kbhit()) {
    if (!handle_key(con, static_cast<uint16_t>(platform::bioskey(0)))) return;
  }
}

void transmit_step(Console& con) {
  if (con.pword[0] == '\0') {
    mthellsend(kIdleCode, con.speed);  // the idle wait: one column time
    return;
  }
  if (con.finish) return;
  // Taken as a signed byte: buffer bytes above 127 arrive as negative codes,
  // which the sender skips.
  const int c = static_cast<signed char>(con.pword[0]);
  // Only what takes time on the air keys the transmitter: skipped codes don't.
  const bool signal = mthell_char_ms(c, con.speed, bl) > 0;
  if (signal) platform::begin_signal();
  mthellsend(c, con.speed);
  if (signal) platform::end_signal();
  std::memmove(con.pword, con.pword + 1, kBufferBytes - 1);
  con.pword[kBufferBytes - 1] = '\0';
  print_buffer(con);
}

void shut_down() {
  platform::window(1, 1, 80, 25);
  platform::textbackground(0);
  platform::clrscr();
  platform::textcolor(7);
  platform::printf("Screen returned to normal");
}

}  // namespace

int console_main() {
  static Console con;  // lives for the whole run; nothing is allocated
  con = Console{};
  fm_setup();
  fm_set_tones(2);
  if (!callsign_startup()) return -1;
  std::memset(con.pword, 0, sizeof con.pword);
  textwind(con.speed);
  morsewind();
  do {
    key_phase(con);
    transmit_step(con);
  } while (!con.finish);
  shut_down();
  return 1;
}
