#include "console/other_call.h"

#include <cstdio>
#include <cstring>

#include "console/callsign.h"
#include "console/station_keys.h"
#include "platform/keyboard.h"
#include "platform/text_screen.h"

char other_call[kCallsignField] = "";

namespace {

constexpr int kRow = 24;
constexpr const char* kPrompt = "Other station's call: ";
constexpr const char* kHint = "   (Enter takes it, Tab or Esc leaves it)";

bool editing = false;
char entry[kCallsignField] = "";

// Cell by cell, so the cursor stays where the transmit area left it.
void draw_row(const char* text) {
  platform::TextScreen& screen = platform::screen();
  const size_t n = std::strlen(text);
  // Columns count from 1, the text from 0. Writing blanks out to the last column wipes what a
  // longer earlier line left.
  for (int col = 1; col <= platform::TextScreen::kCols; ++col) {
    const size_t i = static_cast<size_t>(col - 1);
    const uint8_t ch = i < n ? static_cast<uint8_t>(text[i]) : ' ';
    screen.set_cell(col, kRow, platform::Cell{ch, 15, 0});
  }
}

void close_entry() {
  editing = false;
  draw_row("");
}

}  // namespace

bool other_call_editing() { return editing; }

void begin_other_call() {
  editing = true;
  std::strcpy(entry, other_call);
  show_other_call_entry();
}

void show_other_call_entry() {
  if (!editing) return;
  char line[platform::TextScreen::kCols + 1];
  // The longest line is 22 + 9 + 1 + 34 = 66 characters, so it fits the row.
  std::snprintf(line, sizeof line, "%s%s_%s", kPrompt, entry, kHint);
  draw_row(line);
}

bool other_call_key(uint16_t code) {
  if (!editing) return false;
  const int low = code & 0xFF;
  // Esc leaves the entry as Tab does: it cancels what is being typed, and
  // does not end the program (and the buffer with it).
  if (code == kOtherCallKey || code == platform::key::kEsc) {
    close_entry();
    return true;
  }
  if (code == platform::key::kEnter) {
    std::strcpy(other_call, entry);
    close_entry();
    return true;
  }
  const size_t len = std::strlen(entry);
  if (low == 8) {  // Backspace
    if (len > 0) entry[len - 1] = '\0';
    show_other_call_entry();
    return true;
  }
  if (low >= ' ' && low <= '~') {
    char c[2] = {static_cast<char>(low), '\0'};
    // The call sign's own rules: letters (upper-cased), digits and '/'.
    if (len + 1 < kCallsignField && validate_callsign(c)) {
      entry[len] = c[0];
      entry[len + 1] = '\0';
    }
    show_other_call_entry();
    return true;
  }
  return false;
}
