/*
 * Turns script text into a list of timed events and plays that list into the type-ahead as program
 * time passes. parse() adds events in text order with times that never decrease, so the single
 * index next_ is all the playback state pump(), collect() and wait_for_key() need to share. pump()
 * types due keys and takes snaps, collect() types due keys but halts at a snap, and wait_for_key()
 * alternates pump() with delays until a key is waiting or the list is used up. The snap output has
 * to be set before playback reaches a snap, which otherwise is counted but written nowhere.
 */
#include "platform/terminal/key_script.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/delay.h"
#include "platform/station_key_codes.h"

namespace platform {
namespace {

struct NamedKey {
  const char* name;
  uint16_t code;
};

// The list of known names in parse()'s "unknown key" message is written by hand, so a name added
// here has to be added there too.
constexpr NamedKey kNamedKeys[] = {
    {"F1", key::kF1},     {"F2", key::kF2},       {"F3", key::kF3},     {"F4", key::kF4},
    {"F5", key::kF5},     {"F6", key::kF6},       {"F7", key::kF7},     {"F8", key::kF8},
    {"F9", key::kF9},     {"F10", key::kF10},     {"F11", key::kF11},   {"F12", key::kF12},
    {"Esc", key::kEsc},   {"BS", key::kBackspace}, {"Enter", key::kEnter}, {"Tab", key::kTab},
    {"Up", key::kUp},     {"Down", key::kDown},   {"Left", key::kLeft}, {"Right", key::kRight},
    {"Home", key::kHome}, {"End", key::kEnd},     {"PgUp", key::kPgUp}, {"PgDn", key::kPgDn},
    {"Ins", key::kIns},   {"Del", key::kDel},
    // The macro keys.
    {"S-F1", key::shift_f(1)},   {"S-F2", key::shift_f(2)},   {"S-F3", key::shift_f(3)},
    {"S-F4", key::shift_f(4)},   {"S-F5", key::shift_f(5)},   {"S-F6", key::shift_f(6)},
    {"S-F7", key::shift_f(7)},   {"S-F8", key::shift_f(8)},   {"S-F9", key::shift_f(9)},
    {"S-F10", key::shift_f(10)}, {"S-F11", key::shift_f(11)}, {"S-F12", key::shift_f(12)},
};

// The longest entry between angle brackets worth reading; anything longer is
// a '<' that was meant literally.
constexpr size_t kMaxEntry = 32;
// The limit for one wait, tested after each digit, so the running value stays far below what 64
// bits hold. The sum of several waits may exceed it.
constexpr uint64_t kMaxWaitMs = 0xFFFFFFFFu;

// Folds ASCII letters only, so the result does not depend on the locale. Lengths must agree first,
// which keeps "F1" from matching "F10".
bool same_name(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char d = b[i];
    if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
    if (c != d) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string where(int line, int col) { return std::to_string(line) + ":" + std::to_string(col) + ": "; }

}  // namespace

bool KeyScript::parse(std::string_view text, std::string& error) {
  events_.clear();
  next_ = 0;
  uint64_t t_ms = 0;
  bool wait_pending = false;  // a wait since the last entry
  int line = 1, col = 1;
  // Leaves the list empty with next_ at 0, so after a failed parse exhausted() is true at once.
  auto fail = [&](int l, int c, const std::string& what) {
    error = where(l, c) + what;
    events_.clear();
    return false;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // wait_pending stays as it is here, so a final wait still counts as the last entry when the
    // file ends in a line break.
    if (c == '\n') {
      ++line;
      col = 1;
      ++i;
      continue;
    }
    if (c == '\r') {
      ++col;
      ++i;
      continue;
    }
    if (c != '<') {
      const auto byte = static_cast<uint8_t>(c);
      if (byte >= 0x80)
        return fail(line, col, "byte 0x" + std::string{"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]} +
                                   " is not a key of the keyboard; write its key code as <0xHHHH>");
      events_.push_back({t_ms, Kind::kKey, key::for_ascii(byte)});
      wait_pending = false;
      ++i;
      ++col;
      continue;
    }
    // Tested before the search for '>', so "<<F1>" types the four characters <, F, 1 and > and not
    // the key F1.
    if (i + 1 < text.size() && text[i + 1] == '<') {
      events_.push_back({t_ms, Kind::kKey, key::for_ascii('<')});
      wait_pending = false;
      i += 2;
      col += 2;
      continue;
    }
    // An entry in angle brackets, on one line.
    size_t close = i + 1;
    while (close < text.size() && close - i <= kMaxEntry + 1 && text[close] != '>' && text[close] != '\n') ++close;
    // The scan may have stopped at the end of the text, a line break or the length limit; the size
    // is tested first because close can equal it.
    if (close >= text.size() || text[close] != '>')
      return fail(line, col, "'<' without a closing '>' (write << for a literal <)");
    const std::string_view entry = text.substr(i + 1, close - i - 1);
    if (same_name(entry, "snap")) {
      events_.push_back({t_ms, Kind::kSnap, 0});
      wait_pending = false;
    } else if (entry.size() >= 4 && same_name(entry.substr(0, 4), "wait")) {
      size_t p = 4;
      const bool blank = p < entry.size() && (entry[p] == ' ' || entry[p] == '\t');
      while (p < entry.size() && (entry[p] == ' ' || entry[p] == '\t')) ++p;
      uint64_t ms = 0;
      size_t digits = 0;
      for (; p < entry.size() && entry[p] >= '0' && entry[p] <= '9'; ++p, ++digits) {
        ms = ms * 10 + static_cast<uint64_t>(entry[p] - '0');
        if (ms > kMaxWaitMs) return fail(line, col, "wait too long: <" + std::string(entry) + ">");
      }
      while (p < entry.size() && entry[p] == ' ') ++p;
      // A blank, at least one digit and nothing left over are all required: "<wait500>" fails on
      // the blank, "<wait 5s>" on the s.
      if (!blank || digits == 0 || p != entry.size())
        return fail(line, col, "bad wait <" + std::string(entry) + ">: write <wait MS> with MS in milliseconds");
      // Moves the time of everything that follows: in "<wait 200>a<wait 300>b" a is due at 200 ms
      // and b at 500.
      t_ms += ms;
      wait_pending = true;
    } else if (entry.size() > 2 && entry[0] == '0' && (entry[1] == 'x' || entry[1] == 'X')) {
      uint32_t code = 0;
      // Six characters are "0x" and four digits, so an accepted code fits in 16 bits.
      bool ok = entry.size() <= 6;
      for (size_t p = 2; ok && p < entry.size(); ++p) {
        const int h = hex_value(entry[p]);
        // A bad digit still spoils code on the next line, but ok is then false, which ends the
        // loop and refuses the entry.
        ok = h >= 0;
        code = code << 4 | static_cast<uint32_t>(h);
      }
      if (!ok || code == 0)
        return fail(line, col, "bad key code <" + std::string(entry) + ">: write <0xHHHH>, 1 to 4 hex digits, not 0");
      events_.push_back({t_ms, Kind::kKey, static_cast<uint16_t>(code)});
      wait_pending = false;
    } else {
      const auto named = std::find_if(std::begin(kNamedKeys), std::end(kNamedKeys),
                                      [&](const NamedKey& k) { return same_name(entry, k.name); });
      if (named == std::end(kNamedKeys))
        return fail(line, col,
                    "unknown key <" + std::string(entry) +
                        "> (known: F1-F12, S-F1-S-F12, Esc, BS, Enter, Tab, Up, Down, Left, Right, Home, End, PgUp, PgDn, "
                        "Ins, Del, 0xHHHH, wait MS, snap, and << for <)");
      events_.push_back({t_ms, Kind::kKey, named->code});
      wait_pending = false;
    }
    // Counts both brackets: for "<F1>" close - i is 3 and the column moves by 4.
    col += static_cast<int>(close - i + 1);
    i = close + 1;
  }
  // A wait at the end keeps the script going until its time has come.
  if (wait_pending) events_.push_back({t_ms, Kind::kIdle, 0});
  return true;
}

bool KeyScript::load(const std::string& path, std::string& error) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open the key script: " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  size_t n = 0;
  while (text.size() <= kMaxBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // Has to be asked before fclose(), after which the stream may not be used.
  const bool read_failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (read_failed) {
    error = path + ": cannot read the key script";
    return false;
  }
  // Reading stops once the limit is passed, so an oversized or endless input is refused without
  // being read whole.
  if (text.size() > kMaxBytes) {
    error = path + ": the key script is larger than " + std::to_string(kMaxBytes >> 20) + " MiB";
    return false;
  }
  if (!parse(text, error)) {
    error = path + ":" + error;
    return false;
  }
  return true;
}

// Each overload clears the other's target, so the latest call alone decides what a snap writes.
void KeyScript::set_snap_output(std::FILE* out, const TextScreen* screen) {
  snap_out_ = out;
  snap_screen_ = screen;
  snap_dump_ = nullptr;
}

void KeyScript::set_snap_output(std::FILE* out, std::function<void(std::FILE*)> dump) {
  snap_out_ = out;
  snap_screen_ = nullptr;
  snap_dump_ = std::move(dump);
}

bool KeyScript::has_snaps() const {
  return std::any_of(events_.begin(), events_.end(), [](const Event& e) { return e.kind == Kind::kSnap; });
}

void KeyScript::take_snap() {
  ++snaps_taken_;
  if (!snap_out_ || (!snap_screen_ && !snap_dump_)) return;
  // Cleared so that an old error is not reported as this snap's; if the failure sets none, EIO
  // stands in.
  errno = 0;
  if (snap_dump_) {
    snap_dump_(snap_out_);
  } else {
    snap_screen_->dump(snap_out_);
  }
  // Flushing at each snap makes a full disk show here and not at some later write.
  if (std::fflush(snap_out_) != 0 || std::ferror(snap_out_)) {
    snap_error_ = std::strerror(errno ? errno : EIO);
    // Dropping the output keeps the first error; later snaps are still counted.
    snap_out_ = nullptr;
  }
}

void KeyScript::pump() {
  const uint64_t now_ms = elapsed_ms();
  bool snapped = false;
  while (next_ < events_.size()) {
    const Event& e = events_[next_];
    if (e.at_ms > now_ms) break;
    if (e.kind == Kind::kSnap) {
      // keys_waiting() includes keys pushed earlier in this loop: with "a<snap>" both due, this
      // look types a and the snap waits for a later one.
      if (snapped || keys_waiting() > 0) break;
      take_snap();
      snapped = true;
    } else if (e.kind == Kind::kKey) {
      // A full type-ahead holds the rest back: a script loses no keys.
      if (type_ahead_full()) break;
      push_key(e.code);
    }
    // Reached only when the event was dealt with; each break above leaves it for the next look. An
    // idle event does nothing but pass once due.
    ++next_;
  }
}

void KeyScript::collect() {
  // Keys only, and none behind a snap: the snap is taken at the next real look.
  const uint64_t now_ms = elapsed_ms();
  while (next_ < events_.size()) {
    const Event& e = events_[next_];
    if (e.at_ms > now_ms || e.kind == Kind::kSnap || type_ahead_full()) break;
    if (e.kind == Kind::kKey) push_key(e.code);
    ++next_;
  }
}

bool KeyScript::wait_for_key() {
  for (;;) {
    pump();
    if (keys_waiting() > 0) return true;
    // Asked after keys_waiting(), so the script's last keys are still handed over, and before
    // events_[next_] is read, which needs an entry to exist.
    if (exhausted()) return false;
    const uint64_t now_ms = elapsed_ms();
    const uint64_t at_ms = events_[next_].at_ms;
    // An entry whose time has come (a snap held back by one taken in the same
    // look) is taken by the next pump.
    if (at_ms > now_ms) delay(static_cast<uint16_t>(std::min<uint64_t>(at_ms - now_ms, kMaxDelayStepMs)));
  }
}

void KeyScript::set_waiting_for_keys(bool waiting) {
  // The empty type-ahead is required so that repeated calls do not queue a second Esc behind an
  // unread one.
  if (waiting && exhausted() && keys_waiting() == 0) push_key(key::kEsc);
}

}  // namespace platform
