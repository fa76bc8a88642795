#include "cwid/cwid.h"

#include <cstdint>

#include "state/callsign.h"
#include "state/tone_base.h"
#include "cwid/morse_table.h"
#include "fm/fm_driver.h"
#include "platform/delay.h"
#include "platform/signal_abort.h"

namespace {

constexpr int kToneChannel = 0;
constexpr int kToneVol = 63;

// A dot of 67 ms is about 18 words per minute; the longer gaps between
// characters and words bring the rate down to about 16.
constexpr uint16_t kDotMs = 67;
constexpr uint16_t kDashMs = 200;
constexpr uint16_t kElementGapMs = 67;  // after every element
constexpr uint16_t kCharGapMs = 200;    // after every character, also one that sends nothing
constexpr uint16_t kBlankMs = 400;

// "DE ", at most 9 characters of call sign, the terminator.
constexpr int kPrefixChars = 3;
constexpr int kCallsignChars = kCallsignField - 1;
constexpr int kWorkingText = 14;
static_assert(kWorkingText >= kPrefixChars + kCallsignChars + 1);

// Table index of a character, or -1 when it has no entry. A call sign from a
// hand-edited file may hold any byte: a lower-case letter is sent as its
// upper-case sign, anything else outside the table only gets the pause.
int table_index(char c) {
  int code = static_cast<unsigned char>(c);
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code < kMorseFirstCode || code > kMorseLastCode) return -1;
  return code - kMorseFirstCode;
}

// The operator's abort, looked at after every wait: the tone (stopped already
// when the wait was an element) stays off and the identification ends.
bool aborted() { return platform::abort_requested(); }

// False when the operator aborted.
bool send_character(char c) {
  const int index = table_index(c);
  const int n = index < 0 ? 0 : length[index];
  for (int i = n; i >= 1; --i) {
    // The tone base (900 Hz unless moved) is always accepted.
    (void)FM_PLAY_TONE(kToneChannel, tone_base_hz, kToneVol);
    platform::delay(((letts[index] >> (i - 1)) & 1) != 0 ? kDashMs : kDotMs);
    FM_STOP_TONE(kToneChannel);
    if (aborted()) return false;
    platform::delay(kElementGapMs);
    if (aborted()) return false;
  }
  platform::delay(kCharGapMs);
  return !aborted();
}

}  // namespace

void cwid() {
  FM_RESET();
  FM_LOAD_PATCH(kToneChannel, FM_GET_PATCH_SINE());

  // The copy stops after 9 characters even if the field were not terminated.
  char cs[kWorkingText] = {'D', 'E', ' '};
  int len = kPrefixChars;
  for (int i = 0; i < kCallsignChars && callsign[i] != '\0'; ++i) cs[len++] = callsign[i];
  cs[len] = '\0';

  for (int i = 0; cs[i] != '\0'; ++i) {
    if (cs[i] == ' ') {
      platform::delay(kBlankMs);
      if (aborted()) break;
      continue;
    }
    if (!send_character(cs[i])) break;
  }

  // MT Hell expects the chip as after start-up: reset, piano on channels 0 to 6.
  FM_RESET();
  fm_set_tones(2);
}

uint32_t cwid_ms(const char* call) {
  uint32_t ms = 0;
  auto char_ms = [](char c) {
    if (c == ' ') return static_cast<uint32_t>(kBlankMs);
    const int index = table_index(c);
    const int n = index < 0 ? 0 : length[index];
    uint32_t t = kCharGapMs;
    for (int i = n; i >= 1; --i)
      t += (((letts[index] >> (i - 1)) & 1) != 0 ? kDashMs : kDotMs) + kElementGapMs;
    return t;
  };
  for (const char* p = "DE "; *p; ++p) ms += char_ms(*p);
  for (int i = 0; i < kCallsignChars && call[i] != '\0'; ++i) ms += char_ms(call[i]);
  return ms;
}
