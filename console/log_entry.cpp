/*
 * Edits the two signal reports of a contact on one screen row and hands them, with the call, to
 * the contact log. Opening sets both reports to the default; from then on log_entry_key changes
 * the report in focus and redraws the row, until Enter or Esc closes the entry. The state sits in
 * file-level variables, so there is one entry at a time.
 */
#include "console/log_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/other_call.h"
#include "console/station_keys.h"
#include "platform/contact_log.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"

namespace {

constexpr int kRow = 24;
constexpr size_t kReportChars = 5;
constexpr const char* kHint = "  (Enter logs it, Tab switches, Esc leaves it)";

struct Report {
  char text[kReportChars + 1];
  bool typed;  // the first key typed replaces the default
};

bool open = false;
char call[kCallsignField] = "";
Report reports[2];  // sent, received
int field = 0;

// Cell by cell, so the cursor stays where the transmit area left it.
void draw_row(const std::string& text) {
  platform::TextScreen& screen = platform::screen();
  for (int col = 1; col <= platform::TextScreen::kCols; ++col) {
    const size_t i = static_cast<size_t>(col - 1);
    const uint8_t ch = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    screen.set_cell(col, kRow, platform::Cell{ch, 15, 0});
  }
}

bool report_char(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-'; }

}  // namespace

bool log_entry_open() { return open; }

void begin_log_entry() {
  if (other_call[0] == '\0') {
    draw_row("No contact to log: Tab gives the other station's call first");
    return;
  }
  open = true;
  // The entry keeps its own copy, so a later change of other_call does not alter the contact being
  // logged.
  std::strcpy(call, other_call);
  for (Report& r : reports) {
    std::strcpy(r.text, kDefaultReport);
    r.typed = false;
  }
  field = 0;
  show_log_entry();
}

void show_log_entry() {
  if (!open) return;
  const auto shown = [](int i) { return std::string(reports[i].text) + (field == i ? "_" : " "); };
  draw_row(std::string("Log ") + call + "  sent " + shown(0) + " rcvd " + shown(1) + kHint);
}

bool log_entry_key(uint16_t code) {
  if (!open) return false;
  if (code == platform::key::kEsc) {
    open = false;
    draw_row("");
    return true;
  }
  // Pressed again: the reports typed so far stay.
  if (code == kLogKey) return true;
  if (code == platform::key::kTab) {
    field = 1 - field;
    show_log_entry();
    return true;
  }
  if (code == platform::key::kEnter) {
    open = false;
    draw_row(platform::log_contact(call, reports[0].text, reports[1].text));
    return true;
  }
  Report& r = reports[field];
  const int low = code & 0xFF;
  if (low == 8) {  // Backspace
    const size_t len = std::strlen(r.text);
    if (len > 0) r.text[len - 1] = '\0';
    // Editing the default counts as typing: 599 becomes 59, and a following + gives 59+ instead of
    // starting over.
    r.typed = true;
    show_log_entry();
    return true;
  }
  // A printable key is used up even when the report cannot take it, such as a blank or a sixth
  // character, so the caller does not get it as its own.
  if (low >= ' ' && low <= '~') {
    const int c = low >= 'a' && low <= 'z' ? low - 'a' + 'A' : low;
    if (report_char(c)) {
      if (!r.typed) r.text[0] = '\0';
      r.typed = true;
      const size_t len = std::strlen(r.text);
      if (len < kReportChars) {
        r.text[len] = static_cast<char>(c);
        r.text[len + 1] = '\0';
      }
    }
    show_log_entry();
    return true;
  }
  return false;
}
