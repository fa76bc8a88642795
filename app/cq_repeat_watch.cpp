/*
 * Stops the repeating CQ on a key press or on a decoded line that names our call. on_tick follows
 * the CQ phase, records each listening stretch as a window, and tests the decoded lines against
 * all windows since the repeating began. Keys arrive through take(), which passes them on to the
 * tap installed before.
 */
#include "app/cq_repeat_watch.h"

#include <cctype>
#include <chrono>
#include <limits>

#include "console/cq_repeat.h"
#include "platform/delay.h"
#include "state/callsign.h"

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// As the decoded lines' times count.
double utc_now_s() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Tries every position, so a hit inside a longer word does not hide a later one. "AB1C" is found
// in "de ab1c/p", since '/' is neither letter nor digit, but not in "AB1CD".
bool names_call(const std::string& text, const std::string& call) {
  if (call.empty() || call == "X" || text.size() < call.size()) return false;
  for (size_t at = 0; at + call.size() <= text.size(); ++at) {
    bool same = true;
    for (size_t i = 0; i < call.size() && same; ++i) same = upper(text[at + i]) == upper(call[i]);
    if (!same) continue;
    const bool open_before = at == 0 || !word_char(text[at - 1]);
    const bool open_after = at + call.size() == text.size() || !word_char(text[at + call.size()]);
    if (open_before && open_after) return true;
  }
  return false;
}

bool reply_heard(const std::deque<receive::RxLine>& lines, const std::vector<ListenWindow>& windows,
                 const std::string& call) {
  if (windows.empty()) return false;
  const double first_s = windows.front().since_s;
  // Goes from the newest line back and stops at the first that began before the first window,
  // which relies on the lines being in order of start.
  for (auto it = lines.rbegin(); it != lines.rend() && it->start_s >= first_s; ++it) {
    bool inside = false;
    for (const ListenWindow& w : windows) inside = inside || (it->start_s >= w.since_s && it->start_s < w.until_s);
    if (inside && names_call(it->text, call)) return true;
  }
  return false;
}

void CqRepeatWatch::install(platform::SampleClock& clock, std::function<std::deque<receive::RxLine>()> lines) {
  lines_ = std::move(lines);
  next_ = platform::installed_key_tap();
  platform::install_key_tap(this);
  clock.add_listener(this);
}

bool CqRepeatWatch::take(uint16_t code) {
  stop_cq_repeat(CqStop::kKey);
  return next_ && next_->take(code);
}

void CqRepeatWatch::on_tick() {
  const CqPhase phase = cq_repeat_state().phase;
  const bool listening = phase == CqPhase::kListening;
  // Clearing comes first: when the repeating ends while listening, the empty check below keeps
  // back() from being called on no windows.
  if (phase == CqPhase::kOff) windows_.clear();
  if (listening && !listening_) windows_.push_back({utc_now_s(), std::numeric_limits<double>::infinity()});
  if (!listening && listening_ && !windows_.empty()) windows_.back().until_s = utc_now_s();
  listening_ = listening;
  if (windows_.empty() || !lines_) return;
  // The lines come as a copy: a few looks a second are enough.
  const uint64_t now_ms = platform::elapsed_ms();
  if (now_ms < next_look_ms_) return;
  next_look_ms_ = now_ms + kLookMs;
  if (reply_heard(lines_(), windows_, callsign)) stop_cq_repeat(CqStop::kHeard);
}
