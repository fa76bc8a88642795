#pragma once
// The repeating CQ: F2 sends the CQ call, the rig is let go at once (no hang)
// and the station listens for a while, unkeyed; then the call goes out
// again. It stops at any key, when a decoded line holds our call sign, and by
// itself after kCqRepeatCalls calls or once it has gone on for the longest
// time given (the transmit time-out), so that the transmitter is never keyed
// for long with nobody at it. Times are program time in ms.
#include <cstdint>
#include <string>

// The calls one F2 sends at most, the first among them.
inline constexpr int kCqRepeatCalls = 10;

// How long to listen between two calls (0: F2 calls once, as it always
// has), how long after a call's last tone the rig is let go (the release,
// the queued audio and the PTT tail): the listening starts then; and the
// longest time from F2 after which no call starts (0: no limit but the count).
void set_cq_repeat(int listen_s, uint32_t unkey_ms, uint64_t most_ms = 0);
int cq_repeat_listen_s();

enum class CqPhase { kOff, kCalling, kListening };
struct CqRepeatState {
  CqPhase phase = CqPhase::kOff;
  int call = 0;               // the call under way or the last one, from 1
  uint64_t next_call_ms = 0;  // kListening: when the next call goes out
};
CqRepeatState cq_repeat_state();

// Why the repeating stopped before its last call.
enum class CqStop { kKey, kHeard };
void stop_cq_repeat(CqStop why);
// A line for the operator about the repeating, once (empty when none): our
// call heard, or the last call sent with no reply.
std::string take_cq_repeat_notice();

// For the console loop. F2 filled the buffer with the first call at `now_ms`.
void cq_repeat_begin(uint64_t now_ms);
// The buffer has run empty at `now_ms`: a call has ended (the rig may be let
// go now), or the next one is due. True when the buffer was filled with the
// next call.
bool cq_repeat_idle(char* pword, uint64_t now_ms, bool& let_go);
