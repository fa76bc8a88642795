// Start-up, the main loop with its key phase and transmit step, and the
// shut-down.
#include "console/console.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/callsign.h"
#include "console/cq_call.h"
#include "console/cq_repeat.h"
#include "console/id_clock.h"
#include "console/log_entry.h"
#include "console/macros.h"
#include "console/message_file.h"
#include "console/other_call.h"
#include "console/station_keys.h"
#include "state/modes.h"
#include "console/transmit_buffer.h"
#include "console/tune_up.h"
#include "cwid/cwid.h"
#include "fm/fm_driver.h"
#include "mthell/char_time.h"
#include "mthell/mthell_send.h"
#include "mthell/tone_grid.h"
#include "platform/delay.h"
#include "platform/keyboard.h"
#include "platform/signal_abort.h"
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
  // The character under way: when it started and how long it takes.
  uint64_t sending_since_ms = 0;
  uint32_t sending_ms = 0;
  // The last glyph or space that went on the air (a space before the first).
  int last_sent = kSpaceCode;
};

bool in_word(int c) { return c > kSpaceCode && c <= kLastGlyphCode; }

// What goes on the air for buffer code c between the last glyph or space
// sent and the code after it. A line end (of the message file, of a
// <FILE:> text) between two words is sent as one space, or the words would
// run together; the transmit area still shows the line break. Any other line
// end has no glyph and sends nothing, as before.
int code_on_air(int before, int c, int after) {
  return c == '\n' && in_word(before) && in_word(after) ? kSpaceCode : c;
}

// Keeps `last` at the last glyph or space sent; the identification counts
// as a break between words.
void note_sent(int& last, int code) {
  if (code == kCwidMark) last = kSpaceCode;
  else if (code >= kSpaceCode && code <= kLastGlyphCode) last = code;
}

const Console* running = nullptr;
bool in_cw_id = false;
bool drawn = false;  // the console's screen is up and its loop runs

// The CW identification, with the console knowing it is under way.
void identify() {
  in_cw_id = true;
  platform::begin_signal();
  cwid();
  // Cut short by the abort key, the call sign did not go out whole.
  if (platform::abort_requested()) {
    id_clock_transmitted(platform::elapsed_ms());
  } else {
    id_clock_identified(platform::elapsed_ms());
  }
  platform::end_signal();
  in_cw_id = false;
}

void print_buffer(const Console& con) {
  platform::clrscr();
  platform::printf("%s", con.pword);
}

void redraw(const Console& con) {
  textwind(con.speed);
  morsewind();
  show_other_call_entry();
  show_log_entry();
}

// The keys of the operator's station (any other key does nothing here). None
// of them ends the key phase.
void station_key(Console& con, uint16_t code) {
  if (code == kAbortKey) {
    // The signal has stopped already (the senders saw the key waiting): what
    // was still to go goes too, and the rig may be let go.
    std::memset(con.pword, 0, sizeof con.pword);
    platform::clrscr();
    platform::abort_signal();
    return;
  }
  if (level_key(code)) return;
  if (code == kOtherCallKey) {
    begin_other_call();
    return;
  }
  if (code == kLogKey) {
    // Not while the call itself is being typed: Enter takes it first.
    if (!other_call_editing()) begin_log_entry();
    return;
  }
  const int slot = macro_slot(code);
  if (slot >= 0 && send_macro(slot, con.pword) > 0) print_buffer(con);
}

// Handles one key; returns false when the key phase ends here.
bool handle_key(Console& con, uint16_t code) {
  // Any key takes up sending that the transmit time-out held.
  platform::go_on_transmitting();
  // The other station's call takes the keys it has a use for while it is asked for.
  if (other_call_key(code)) return true;
  // So do the reports of a contact being logged.
  if (log_entry_key(code)) return true;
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
    id_clock_transmitted(platform::elapsed_ms());
    platform::end_signal();
    redraw(con);
  }
  if (code == key::kF2) {
    cq_call(con.pword);
    cq_repeat_begin(platform::elapsed_ms());
  }
  if (code == key::kF6) {
    std::memset(con.pword, 0, sizeof con.pword);
    platform::clrscr();
  }
  if (code == key::kF3) identify();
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
  station_key(con, code);
  return true;
}

void key_phase(Console& con) {
  // A finished key script types its closing Esc only while nothing waits to be sent.
  // Nor while the repeating CQ waits to call again.
  platform::set_waiting_for_keys(con.pword[0] == '\0' && cq_repeat_state().phase == CqPhase::kOff);
  if (platform::bioskey(1) == 0) return;
  if (!handle_key(con, static_cast<uint16_t>(platform::bioskey(0)))) return;
  while (platform::kbhit()) {
    if (!handle_key(con, static_cast<uint16_t>(platform::bioskey(0)))) return;
  }
}

void transmit_step(Console& con) {
  // Held, the buffer waits as it is.
  if (con.pword[0] == '\0' || platform::transmit_held()) {
    bool let_go = false;
    // The repeating CQ's next call goes out from the next step.
    if (!platform::transmit_held() && cq_repeat_idle(con.pword, platform::elapsed_ms(), let_go)) return;
    // Nothing more comes before the next call: no hang, the rig goes after its tail.
    if (let_go) platform::abort_signal();
    mthellsend(kIdleCode, con.speed);  // the idle wait: one column time
    return;
  }
  if (con.finish) return;
  // Taken as a signed byte: buffer bytes above 127 arrive as negative codes,
  // which the sender skips.
  const int c = static_cast<signed char>(con.pword[0]);
  con.sending_since_ms = platform::elapsed_ms();
  if (c == kCwidMark) {
    // A macro's <CWID>: the text before it has gone.
    con.sending_ms = cwid_ms(callsign);
    identify();
  } else {
    // Only what takes time on the air keys the transmitter: skipped codes don't.
    const int code = code_on_air(con.last_sent, c, static_cast<signed char>(con.pword[1]));
    con.sending_ms = mthell_char_ms(code, con.speed, bl);
    const bool signal = con.sending_ms > 0;
    if (signal) platform::begin_signal();
    mthellsend(code, con.speed);
    if (signal) {
      // A glyph cut short by the abort key went out in part: it names no one.
      if (platform::abort_requested()) {
        id_clock_transmitted(platform::elapsed_ms());
      } else {
        id_clock_sent(code, platform::elapsed_ms());
      }
      platform::end_signal();
    }
    note_sent(con.last_sent, code);
  }
  if (c == kCwidMark) note_sent(con.last_sent, c);
  con.sending_ms = 0;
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

uint32_t console_buffer_ms() {
  if (!running) return 0;
  const Console& con = *running;
  uint64_t ms = 0;
  int before = con.last_sent;
  for (int i = 0; i < kBufferBytes && con.pword[i] != '\0'; ++i) {
    const int c = static_cast<signed char>(con.pword[i]);
    const int after = i + 1 < kBufferBytes ? static_cast<signed char>(con.pword[i + 1]) : 0;
    const int code = c == kCwidMark ? c : code_on_air(before, c, after);
    ms += code == kCwidMark ? cwid_ms(callsign) : mthell_char_ms(code, con.speed, bl);
    note_sent(before, code);
  }
  // The first character is under way: the part of it that has gone is gone.
  if (con.sending_ms > 0) {
    const uint64_t gone = std::min<uint64_t>(platform::elapsed_ms() - con.sending_since_ms, con.sending_ms);
    ms -= std::min<uint64_t>(gone, ms);
  }
  return static_cast<uint32_t>(ms);
}

int console_speed() { return running ? running->speed : 1; }

std::string console_buffer_text() { return running ? std::string(running->pword) : std::string(); }

bool console_in_cw_id() { return in_cw_id; }

bool console_drawn() { return drawn; }

int console_main(int start_speed) {
  static Console con;  // lives for the whole run; nothing is allocated
  con = Console{};
  con.speed = start_speed >= 1 && start_speed <= kMaxSpeed ? start_speed : 1;
  running = &con;
  drawn = false;
  id_clock_reset();
  fm_setup();
  fm_set_tones(2);
  if (!callsign_startup()) return -1;
  std::memset(con.pword, 0, sizeof con.pword);
  textwind(con.speed);
  morsewind();
  drawn = true;
  do {
    key_phase(con);
    transmit_step(con);
  } while (!con.finish);
  shut_down();
  return 1;
}
