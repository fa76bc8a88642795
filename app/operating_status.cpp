/*
 * Turns the identification clock and the repeating CQ's state into short texts for the status row,
 * both through one time formatter, and gives an empty string when there is nothing to say.
 */
#include "app/operating_status.h"

#include <cstdio>

namespace {

// "42s" under a minute, "3:12", "1:05:00" past the hour.
std::string elapsed(uint64_t ms, bool round_up) {
  // Rounding up keeps a countdown from reading 0s while time is left: 1 ms gives (1 + 999) / 1000
  // = 1.
  const uint64_t s = (round_up ? ms + 999 : ms) / 1000;
  char buf[32];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%us", static_cast<unsigned>(s));
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u", static_cast<unsigned>(s / 3600), static_cast<unsigned>(s / 60 % 60),
                  static_cast<unsigned>(s % 60));
  }
  return buf;
}

}  // namespace

std::string id_age_text(const IdState& id) {
  std::string text = id.identified ? elapsed(id.since_ms, false) : "";
  if (id.due) text += text.empty() ? "ID" : " ID";
  return text;
}

std::string cq_repeat_text(const CqRepeatState& cq, uint64_t now_ms) {
  if (cq.phase == CqPhase::kOff) return "";
  if (cq.phase == CqPhase::kCalling) return "CQ " + std::to_string(cq.call);
  // Listening: the next call and when it goes out.
  const uint64_t left = cq.next_call_ms > now_ms ? cq.next_call_ms - now_ms : 0;
  // A call that is overdue reads "in 0s", as left stops at 0.
  return "CQ " + std::to_string(cq.call + 1) + " in " + elapsed(left, true);
}
