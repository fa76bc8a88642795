#include "console/id_clock.h"

#include <cstring>

#include "state/callsign.h"

namespace {

// The characters sent last, in capitals, the newest at the end: room for the
// call sign and the character before it.
constexpr int kKept = kCallsignField + 1;
char recent[kKept + 1] = {};

bool identified = false;
uint64_t identified_at_ms = 0;
// A transmission after the last identification: since when.
bool unidentified = false;
uint64_t unidentified_since_ms = 0;

bool word_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char upper(int code) { return static_cast<char>(code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code); }

void note_transmitted(uint64_t at_ms) {
  if (unidentified) return;
  unidentified = true;
  unidentified_since_ms = at_ms;
}

void note_identified(uint64_t at_ms) {
  identified = true;
  identified_at_ms = at_ms;
  unidentified = false;
}

}  // namespace

void id_clock_sent(int code, uint64_t at_ms) {
  const size_t n = std::strlen(recent);
  if (n == kKept) std::memmove(recent, recent + 1, kKept);
  recent[n == kKept ? kKept - 1 : n] = upper(code);
  recent[n == kKept ? kKept : n + 1] = '\0';
  if (code == ' ') return;  // a space alone names no one, nor keys anything on its own
  note_transmitted(at_ms);
  // "X" stands for no call sign.
  const size_t call = std::strlen(callsign);
  if (call == 0 || std::strcmp(callsign, "X") == 0) return;
  const size_t have = std::strlen(recent);
  if (have < call) return;
  const char* tail = recent + have - call;
  for (size_t i = 0; i < call; ++i)
    if (tail[i] != upper(static_cast<unsigned char>(callsign[i]))) return;
  // A word of its own: nothing of a longer call before it.
  if (tail > recent && word_char(tail[-1])) return;
  note_identified(at_ms);
}

void id_clock_identified(uint64_t at_ms) {
  note_identified(at_ms);
  recent[0] = '\0';
}

void id_clock_transmitted(uint64_t at_ms) { note_transmitted(at_ms); }

void id_clock_reset() {
  recent[0] = '\0';
  identified = false;
  identified_at_ms = 0;
  unidentified = false;
  unidentified_since_ms = 0;
}

IdState id_clock_state(uint64_t now_ms, double interval_min) {
  IdState s;
  s.identified = identified;
  s.since_ms = identified && now_ms > identified_at_ms ? now_ms - identified_at_ms : 0;
  if (interval_min > 0 && unidentified) {
    const uint64_t from = identified ? identified_at_ms : unidentified_since_ms;
    s.due = now_ms >= from && static_cast<double>(now_ms - from) >= interval_min * 60000.0;
  }
  return s;
}
