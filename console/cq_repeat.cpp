/*
 * Runs the repeating CQ as a small state machine driven by the console loop's clock. F2 enters
 * kCalling; idle steps, made with the buffer empty, turn a finished call into kListening and a due
 * wait into the next call. The settings, phase and pending notice are shared here, and setting
 * them anew drops a run in progress.
 */
#include "console/cq_repeat.h"

#include "console/cq_call.h"

namespace {

int listen_s = 0;
uint32_t unkey_ms = 0;
uint64_t most_ms = 0;
uint64_t began_ms = 0;
CqRepeatState state;
std::string notice;

std::string minutes(uint64_t ms) {
  // Rounds up: 90000 ms gives 149999 / 60000, so 2 min.
  const uint64_t min = (ms + 59999) / 60000;
  return std::to_string(min) + " min";
}

}  // namespace

void set_cq_repeat(int seconds, uint32_t after_ms, uint64_t longest_ms) {
  listen_s = seconds > 0 ? seconds : 0;
  unkey_ms = after_ms;
  most_ms = longest_ms;
  state = CqRepeatState{};
  notice.clear();
}

int cq_repeat_listen_s() { return listen_s; }

CqRepeatState cq_repeat_state() { return state; }

void stop_cq_repeat(CqStop why) {
  if (state.phase == CqPhase::kOff) return;
  state.phase = CqPhase::kOff;
  if (why == CqStop::kHeard) notice = "Our call sign heard: the repeating CQ stopped";
}

std::string take_cq_repeat_notice() {
  std::string line;
  line.swap(notice);
  return line;
}

void cq_repeat_begin(uint64_t now_ms) {
  if (listen_s == 0) return;
  state = CqRepeatState{CqPhase::kCalling, 1, 0};
  began_ms = now_ms;
}

bool cq_repeat_idle(char* pword, uint64_t now_ms, bool& let_go) {
  let_go = false;
  if (state.phase == CqPhase::kCalling) {
    let_go = true;
    if (state.call >= kCqRepeatCalls) {
      state.phase = CqPhase::kOff;
      notice = "CQ sent " + std::to_string(kCqRepeatCalls) + " times with no reply: F2 calls again";
      return false;
    }
    // Nothing more is coming until the next call: the rig goes after its tail.
    state.phase = CqPhase::kListening;
    // With 500 ms to unkey and 10 s to listen, the call falls due 10500 ms from now.
    state.next_call_ms = now_ms + unkey_ms + static_cast<uint64_t>(listen_s) * 1000;
    return false;
  }
  if (state.phase != CqPhase::kListening || now_ms < state.next_call_ms) return false;
  // Tested only once a call is due, so the limit never cuts one short.
  if (most_ms > 0 && now_ms - began_ms >= most_ms) {
    state.phase = CqPhase::kOff;
    notice = "CQ called for " + minutes(most_ms) + " with no reply: F2 calls again";
    return false;
  }
  cq_call(pword);
  state.phase = CqPhase::kCalling;
  ++state.call;
  return true;
}
