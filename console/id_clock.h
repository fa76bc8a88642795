#pragma once
// When our call sign last went out, and whether we have transmitted since:
// what the identification reminder shows. The call sign counts as gone out
// once the last of its characters has been sent as MT Hell, standing as a
// word of its own (the CQ call, a macro's <MYCALL>, the call typed in the
// text alike, in capitals or not), and once the CW identification (F3, a
// macro's <CWID>) has been sent. Times are program time in ms (the sample
// clock).
#include <cstdint>

// A glyph or a space (MT Hell code) has gone on the air, ending at `at_ms`.
void id_clock_sent(int code, uint64_t at_ms);
// The CW identification has gone on the air, ending at `at_ms`.
void id_clock_identified(uint64_t at_ms);
// A signal that names no one (the tune-up) was on the air until `at_ms`.
void id_clock_transmitted(uint64_t at_ms);
// Starts afresh: no call sign sent, nothing transmitted.
void id_clock_reset();

struct IdState {
  bool identified = false;    // our call sign has gone out in this run
  uint64_t since_ms = 0;      // since it last went out (when identified)
  bool due = false;           // the interval has passed while we transmitted since
};

// The state at `now_ms`, with identification wanted every `interval_min`
// minutes (0: never due). Unidentified transmissions count from the first of
// them.
IdState id_clock_state(uint64_t now_ms, double interval_min);
