/*
 * Keeps one text per macro key and expands it into the transmit buffer. send_macro walks the text,
 * passing plain characters and the replacements of known tags through one Appender, which enforces
 * the character rules and the typing limit. Files that cannot be opened are gathered in a shared
 * list while the macro is sent, then turned into a notice that waits until take_macro_notice
 * fetches it.
 */
#include "console/macros.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "console/other_call.h"
#include "console/transmit_buffer.h"
#include "platform/keyboard.h"
#include "platform/station_key_codes.h"
#include "platform/text_file.h"
#include "platform/wall_clock.h"
#include "state/callsign.h"

namespace {

namespace key = platform::key;

struct MacroKey {
  uint16_t code;
  const char* name;
};

// The position is the slot number: F1 is 0, F11 is 1, F12 is 2, Shift+F1 is 3, up to 14. The
// stored texts use the same index, so reordering the rows would tie a slot's text to another key.
constexpr MacroKey kKeys[kMacroKeys] = {
    {key::kF1, "F1"},           {key::kF11, "F11"},          {key::kF12, "F12"},
    {key::shift_f(1), "S-F1"},  {key::shift_f(2), "S-F2"},   {key::shift_f(3), "S-F3"},
    {key::shift_f(4), "S-F4"},  {key::shift_f(5), "S-F5"},   {key::shift_f(6), "S-F6"},
    {key::shift_f(7), "S-F7"},  {key::shift_f(8), "S-F8"},   {key::shift_f(9), "S-F9"},
    {key::shift_f(10), "S-F10"}, {key::shift_f(11), "S-F11"}, {key::shift_f(12), "S-F12"},
};

std::array<std::string, kMacroKeys> texts;

constexpr std::string_view kFileTag = "FILE:";
constexpr std::string_view kKnownTags[] = {"MYCALL", "CALL", "UTC", "DATE", "CWID"};

// The tag that starts at text[i] ('<'): its inside, and the index after '>'.
// False when no '>' closes it on the same line.
bool tag_at(std::string_view text, size_t i, std::string_view& inside, size_t& next) {
  // The line end is searched for too, so an unclosed '<' never pairs with a '>' on a later line.
  // With "<CALL>" at index 0, close is 5 and next is 6.
  const size_t close = text.find_first_of(">\n", i + 1);
  if (close == std::string_view::npos || text[close] != '>') return false;
  inside = text.substr(i + 1, close - i - 1);
  next = close + 1;
  return true;
}

bool known_tag(std::string_view inside) {
  // FILE: without a path is not a known tag, so it is sent as written.
  if (inside.starts_with(kFileTag) && inside.size() > kFileTag.size()) return true;
  return std::find(std::begin(kKnownTags), std::end(kKnownTags), inside) != std::end(kKnownTags);
}

// Appends like typing: printable characters, line ends and the CW
// identification's mark, while the buffer holds fewer than kTypingLimit.
class Appender {
 public:
  // Starts behind what the buffer already holds, which must therefore be NUL-terminated.
  explicit Appender(char* pword) : pword_(pword), len_(static_cast<int>(std::strlen(pword))) {}
  void add(char c) {
    const bool takes = (c >= ' ' && c <= '~') || c == '\n' || c == kCwidMark;
    // At the limit the last character is at index 318 and the NUL at 319, inside the 321 bytes.
    // Dropped characters do not count as stored.
    if (!takes || len_ >= kTypingLimit) return;
    pword_[len_++] = c;
    pword_[len_] = '\0';
    ++stored_;
  }
  void add(std::string_view s) {
    for (char c : s) add(c);
  }
  bool full() const { return len_ >= kTypingLimit; }
  int stored() const { return stored_; }

 private:
  char* pword_;
  int len_;
  int stored_ = 0;
};

std::string notice;   // what the macros sent have to say
std::string missing;  // the files a macro being sent could not open, each ended by a line end

// The file's characters go straight to the Appender, so tags written in a file are not expanded.
void add_file(Appender& out, const std::string& path) {
  platform::TextFile* in = platform::text_open(path.c_str(), "rt");
  if (!in) {
    // A missing file adds nothing; the operator is told once the macro is in.
    if (("\n" + missing).find("\n" + path + "\n") == std::string::npos) missing += path + "\n";
    return;
  }
  // Only what fits is read, as for the message file.
  for (int n = 0; n < kMessageFileLimit && !out.full(); ++n) {
    // The loop counts characters read, not stored, so a file of characters that add() drops still
    // ends after 320 reads.
    const int c = platform::text_getc(in);
    if (c == EOF) break;
    out.add(static_cast<char>(c));
  }
  platform::text_close(in);
}

void add_tag(Appender& out, std::string_view inside) {
  char buf[16];
  if (inside == "MYCALL") {
    out.add(callsign);
  } else if (inside == "CALL") {
    out.add(other_call);
  } else if (inside == "UTC") {
    const platform::UtcTime t = platform::utc_now();
    std::snprintf(buf, sizeof buf, "%02d%02d", t.hour, t.minute);
    out.add(buf);
  } else if (inside == "DATE") {
    const platform::UtcTime t = platform::utc_now();
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    out.add(buf);
  } else if (inside == "CWID") {
    out.add(kCwidMark);
  } else {
    // known_tag has passed the tag, so what remains here is FILE: with a path. A name added to
    // kKnownTags needs its own branch above, or it would end up here.
    add_file(out, std::string(inside.substr(kFileTag.size())));
  }
}

}  // namespace

uint16_t macro_key_code(int slot) { return kKeys[slot].code; }
const char* macro_key_name(int slot) { return kKeys[slot].name; }

// The functions taking a slot index with it directly, so a result of -1 must not be passed on to
// them.
int macro_slot(uint16_t code) {
  for (int i = 0; i < kMacroKeys; ++i)
    if (kKeys[i].code == code) return i;
  return -1;
}

void set_macro(int slot, std::string_view text) { texts[static_cast<size_t>(slot)] = std::string(text); }
const std::string& macro_text(int slot) { return texts[static_cast<size_t>(slot)]; }

std::string unknown_macro_tags(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view inside;
    size_t next = 0;
    if (text[i] != '<' || !tag_at(text, i, inside, next) || known_tag(inside)) continue;
    const std::string tag = "<" + std::string(inside) + ">";
    if ((" " + out + " ").find(" " + tag + " ") == std::string::npos) out += (out.empty() ? "" : " ") + tag;
    // The loop's ++i then lands just after the '>'.
    i = next - 1;
  }
  return out;
}

int send_macro(int slot, char* pword) {
  const std::string_view text = macro_text(slot);
  Appender out(pword);
  missing.clear();
  for (size_t i = 0; i < text.size() && !out.full();) {
    std::string_view inside;
    size_t next = 0;
    // For an unknown tag only the '<' is stored and the scan goes on at the next character, so
    // "<A<CALL>" gives "<A" followed by the other station's call.
    if (text[i] == '<' && tag_at(text, i, inside, next) && known_tag(inside)) {
      add_tag(out, inside);
      i = next;
      continue;
    }
    out.add(text[i++]);
  }
  for (size_t at = 0, end; (end = missing.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string path = missing.substr(at, end - at);
    // Notices of several macros add up until they are fetched.
    if (!notice.empty()) notice += "; ";
    notice += std::string("macro ") + macro_key_name(slot) + ": no file " + path + ", <FILE:" + path + "> added nothing";
  }
  missing.clear();
  return out.stored();
}

std::string take_macro_notice() {
  std::string said;
  said.swap(notice);
  return said;
}
