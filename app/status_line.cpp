#include "app/status_line.h"

#include <algorithm>
#include <cstdio>

#include "app/contact_log.h"
#include "app/operating_status.h"
#include "app/status_paperwork.h"
#include "console/console.h"
#include "console/other_call.h"
#include "console/station_keys.h"
#include "platform/delay.h"
#include "platform/output_level.h"
#include "platform/ptt/ptt_session.h"
#include "platform/ptt/rig_frequency.h"
#include "platform/status_row.h"
#include "state/callsign.h"
#include "state/modes.h"

namespace {

constexpr size_t kDeviceChars = 18;
constexpr size_t kMinDeviceChars = 6;

std::string duration(uint32_t ms) {
  // Rounds up, so 1 ms still shows "1s" and "0s" means empty; 59001 ms gives 60 and so "1:00".
  const uint32_t s = (ms + 999) / 1000;
  char buf[16];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%us", s);
  } else {
    std::snprintf(buf, sizeof buf, "%u:%02u", s / 60, s % 60);
  }
  return buf;
}

}  // namespace

std::string status_text(const StatusFacts& f, size_t width) {
  width = std::max<size_t>(width, 80);
  std::string device = f.device.empty() ? "no sound card" : f.device;
  char level[16];
  std::snprintf(level, sizeof level, "%g dB", f.level_db == 0 ? 0.0 : f.level_db);
  const std::string setting = "S" + std::to_string(f.speed) + (f.lsb ? " LSB" : " USB") + (f.big ? " Big" : "");
  const std::string abort_key = std::string(" | ") + kAbortKeyName + " stops";
  // During the identification: "CW ID", and the time when more waits behind it.
  const auto time_text = [&](const char* to_send) {
    if (!f.cq.empty()) return f.buffer_ms == 0 ? f.cq : f.cq + ", " + duration(f.buffer_ms) + to_send;
    if (f.cw_id && f.buffer_ms == 0) return std::string("CW ID");
    return (f.cw_id ? "CW ID, " : "") + duration(f.buffer_ms) + to_send;
  };
  const std::string dial = dial_field(f.dial_hz), logged = logged_field(f.last_logged);
  // `fields`: 2 with the dial and the contact logged last, 1 the dial alone.
  const auto rest = [&](const char* to_send, int fields, bool drop_no_call) {
    const std::string to = f.other_call.empty() ? (drop_no_call ? "" : " | To -") : " | To " + f.other_call;
    return std::string(" | ") + level + " | DE " + (f.callsign == "X" ? std::string("-") : f.callsign) +
           (f.id_age.empty() ? "" : " " + f.id_age) + to + (fields >= 2 ? logged : "") + " | " + setting + " | " +
           f.keying + (fields >= 1 ? dial : "") + " | " + time_text(to_send) + abort_key;
  };
  // What gives way when the row is full: the device's name (to six
  // characters), the words after the time, the contact logged last, the dial,
  // "To -" while there is no other call, then what stands before the abort
  // key. A wider terminal gives the device's name the columns beyond 80.
  struct Try {
    const char* to_send;
    int fields;
    bool drop_no_call;
  };
  static constexpr Try kTries[] = {{" to send", 2, false}, {"", 2, false},      {"", 1, false},
                                   {" to send", 0, false}, {"", 0, false},      {"", 0, true}};
  std::string tail;
  for (const Try& t : kTries) {
    tail = rest(t.to_send, t.fields, t.drop_no_call);
    if (1 + kMinDeviceChars + tail.size() <= width) break;
  }
  const size_t most = kDeviceChars + (width - 80);
  const size_t room = std::max(kMinDeviceChars, std::min(most, tail.size() < width - 1 ? width - 1 - tail.size() : 0));
  if (device.size() > room) {
    device.resize(room - 1);
    while (device.size() > 1 && device.back() == ' ') device.pop_back();
    device += "~";
  }
  std::string line = " " + device + tail;
  if (line.size() > width) line = line.substr(0, width - abort_key.size()) + abort_key;
  return line;
}

void StatusLine::on_tick() {
  StatusFacts f;
  f.device = device_;
  f.level_db = platform::output_level_db();
  f.callsign = callsign;
  f.other_call = other_call;
  f.keying = keying_;
  // The keying's trouble, while it lasts ("PTT hamlib lost").
  if (const std::string state = ptt::keying_state(); !state.empty()) f.keying += " " + state;
  f.speed = console_speed();
  f.lsb = usblsb < 0;
  f.big = bl != 0;
  f.buffer_ms = console_buffer_ms();
  f.cw_id = console_in_cw_id();
  if (const ptt::RigFrequency* dial = ptt::rig_frequency()) f.dial_hz = dial->dial_hz();
  if (const ContactLogFile* log = running_contact_log()) f.last_logged = log->last_logged();
  const uint64_t now_ms = platform::elapsed_ms();
  const IdState id = id_clock_state(now_ms, id_interval_min_);
  f.id_age = id_age_text(id);
  f.cq = cq_repeat_text(cq_repeat_state(), now_ms);
  // Black on light grey: apart from the screen above it; an identification
  // that is due in white on red.
  platform::StatusRow& row = platform::status_row();
  if (row.width() == shown_width_ && id.due == shown_due_ && f == shown_) return;
  shown_ = f;
  shown_due_ = id.due;
  shown_width_ = row.width();
  const std::string text = status_text(f, static_cast<size_t>(row.width()));
  platform::StatusRow::Mark mark;
  if (id.due) {
    const std::string field = " | DE " + (f.callsign == "X" ? std::string("-") : f.callsign) + " " + f.id_age;
    const size_t at = text.find(field);
    if (at != std::string::npos) mark = {at + field.size() - f.id_age.size(), f.id_age.size(), 15, 4};
  }
  row.show(text, 0, 7, mark);
}
