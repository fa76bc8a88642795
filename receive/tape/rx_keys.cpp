/*
 * One table ties each key code to its action and help text, and both lookups and the help line
 * read it. The lookups scan from the front and return the first match. The help line tries ever
 * tighter layouts built from the table; when none fits, it falls back on fixed strings, which have
 * to be kept in step with the table by hand.
 */
#include "receive/tape/rx_keys.h"

#include <array>

#include "platform/keyboard.h"

namespace receive {

namespace {

// Where two keys share a help entry, as Up and Down do, the first carries the texts for both and
// the second leaves all three null, so help() skips it. An entry with a name needs the other two
// texts as well: help() reads them unchecked.
struct KeyName {
  uint16_t code;
  RxAction action;
  const char* name;   // as the help lists it
  const char* short_name;
  const char* what;
};

// Ctrl-letter as the PC gives it: the letter's scan code, ASCII 1 to 26.
constexpr uint16_t ctrl(uint8_t scan, char letter) { return static_cast<uint16_t>(scan << 8 | (letter - 'A' + 1)); }

constexpr std::array<KeyName, 17> kKeys = {{
    {platform::key::kUp, RxAction::kBandUp, "Up/Down", "Up/Dn", "tune"},
    {platform::key::kDown, RxAction::kBandDown, nullptr, nullptr, nullptr},
    {platform::key::kHome, RxAction::kCentre, "Home", "Home", "centre"},
    {platform::key::kEnd, RxAction::kGrid, "End", "End", "grid"},
    {platform::key::kLeft, RxAction::kSlower, "Left/Right", "Lt/Rt", "speed"},
    {platform::key::kRight, RxAction::kFaster, nullptr, nullptr, nullptr},
    {platform::key::kIns, RxAction::kSideband, "Ins", "Ins", "USB/LSB"},
    {platform::key::kDel, RxAction::kTextMode, "Del", "Del", "Big"},
    {ctrl(0x13, 'R'), RxAction::kAutomatic, "Ctrl-R", "^R", "auto"},
    {ctrl(0x21, 'F'), RxAction::kAfc, "Ctrl-F", "^F", "AFC"},
    {ctrl(0x19, 'P'), RxAction::kOlder, "Ctrl-P/N", "^P/^N", "lines"},
    {ctrl(0x31, 'N'), RxAction::kNewer, nullptr, nullptr, nullptr},
    {ctrl(0x14, 'T'), RxAction::kPicture, "Ctrl-T", "^T", "PNG"},
    {ctrl(0x16, 'U'), RxAction::kBrighter, "Ctrl-U/D", "^U/^D", "bright"},
    {ctrl(0x20, 'D'), RxAction::kDarker, nullptr, nullptr, nullptr},
    {ctrl(0x25, 'K'), RxAction::kHarder, "Ctrl-K/Y", "^K/^Y", "contrast"},
    {ctrl(0x15, 'Y'), RxAction::kSofter, nullptr, nullptr, nullptr},
}};

bool look_key(RxAction a) {
  return a == RxAction::kBrighter || a == RxAction::kDarker || a == RxAction::kHarder || a == RxAction::kSofter;
}

std::string help(const std::string& extra, bool short_names, const char* gap, bool with_look) {
  std::string out;
  for (const KeyName& k : kKeys) {
    if (!k.name || (!with_look && look_key(k.action))) continue;
    if (!out.empty()) out += gap;
    out += std::string(short_names ? k.short_name : k.name) + " " + k.what;
  }
  if (!extra.empty()) out += gap + extra;
  return out;
}

}  // namespace

uint16_t rx_key_code(RxAction action) {
  for (const KeyName& k : kKeys)
    if (k.action == action) return k.code;
  return 0;
}

RxAction rx_action_for(uint16_t code) {
  for (const KeyName& k : kKeys)
    if (k.code == code) return k.action;
  // Tape::handle_key returns false on this, which leaves the key to its owner.
  return RxAction::kNone;
}

std::string rx_key_help(const std::string& extra, int width) {
  // The look's keys (brightness, contrast) only where there is room for
  // them as well.
  for (const bool with_look : {true, false}) {
    for (const bool short_names : {false, true}) {
      for (const char* gap : {"  ", " "}) {
        const std::string best = help(extra, short_names, gap, with_look);
        // Bytes are counted, so a non-ASCII `extra` is taken as wider than it shows.
        if (static_cast<int>(best.size()) <= width) return best;
      }
    }
  }
  // The tuning keys and the setting keys each under one word; then the
  // picture's key, the least needed while reading, gives way.
  const std::string tail = extra.empty() ? "" : " " + extra;
  // With "Esc end" as `extra` the three lists come to 97, 80 and 73 bytes, so 80 columns get the
  // one with ^T but without the look's keys.
  const std::string least = "Up/Dn/Home/End tune Lt/Rt/Ins/Del lock ^R auto ^F AFC ^P/^N lines";
  const std::string most = least + " ^T PNG";
  const std::string with_look = most + " ^U/^D/^K/^Y look";
  for (const std::string& keys : {with_look, most})
    if (static_cast<int>((keys + tail).size()) <= width) return keys + tail;
  // Returned even when it is wider than `width`.
  return least + tail;
}

}  // namespace receive
