#pragma once
// What the terminal reports for a key, turned into the PC's 16-bit key codes
// (scan code high, ASCII low). No I/O: the terminal is read in
// terminal_keys.cpp, which stamps each report with the time it was read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace platform {

// One report of the terminal library: a character (a Unicode code point), or,
// when function_key is set, one of its KEY_* codes.
struct RawKey {
  uint32_t ch;
  bool function_key;
};

// The key code for one report taken alone; 0 when the PC has no such key.
uint16_t translate_key(RawKey raw);

// Turns the terminal's reports, in the order and at the times they were read,
// into key codes in the same order. A key that the terminal sends as an
// escape sequence (ESC [ 15~ for F5) becomes that key: the sequences of the
// terminal's own description (add_sequence) and those of the common terminal
// families (key_sequences.h). An Esc is held until what follows it decides:
//  - a known key's sequence completes within the escape delay of its Esc,
//    even when a slow link delivers it in pieces: that key;
//  - an Esc and a printable character read together (within kTogetherMs) is
//    how a terminal sends Alt with that key: the PC's Alt code, so Alt-X does
//    not end the program as an Esc would;
//  - a whole sequence of the escape syntax that no known key sends, read
//    together after its Esc: no key, rather than an Esc and some text;
//  - anything else (a key typed after the Esc, or the escape delay passing
//    with nothing that completes): an Esc, then the keys that followed it,
//    read again from the start.
// So an Esc alone counts only once the escape delay has passed; the program
// goes on meanwhile.
class KeyTranslator {
 public:
  // Long enough for a sequence that a slow or congested link (SSH over a
  // mobile network) splits after its Esc, twice the 150 ms such links show;
  // short enough that Esc alone still acts promptly, in about the time of one
  // character at the fastest speed (225 ms).
  static constexpr uint32_t kEscapeDelayMs = 300;
  // Characters that a terminal sends at once arrive in one read of the
  // terminal, or at worst in two reads one tick (10 ms) apart; keys typed
  // one after the other never come as close.
  static constexpr uint32_t kTogetherMs = 15;
  // The longest escape sequence held; a longer one is given up.
  static constexpr size_t kMaxSequence = 32;

  explicit KeyTranslator(uint32_t escape_delay_ms = kEscapeDelayMs);

  // A sequence (Esc first) that the terminal's description gives for a key;
  // it is recognised before the common ones. Others are ignored.
  void add_sequence(const char* sequence, uint16_t code);

  // One report, read at time at_ms (milliseconds on a steady clock).
  void feed(RawKey raw, uint64_t at_ms);
  // Resolves an Esc whose escape delay has passed by now_ms.
  void expire(uint64_t now_ms);

  // Takes the next translated key code; false when none is ready.
  bool next(uint16_t& code);
  size_t ready() const { return ready_.size(); }
  // Whether an Esc is held, waiting for what follows it.
  bool holding() const { return held_ > 0; }

 private:
  struct Sequence {
    std::vector<uint32_t> chars;
    uint16_t code;
  };

  void add(uint32_t ch, uint64_t at_ms, uint64_t now_ms);
  void decide(uint64_t now_ms);
  void give_up(uint64_t now_ms);
  void emit(uint16_t code);

  uint32_t escape_delay_ms_;
  std::vector<Sequence> described_;
  // What is held: an Esc and the characters after it, with their times.
  std::array<uint32_t, kMaxSequence> held_chars_{};
  std::array<uint64_t, kMaxSequence> held_at_{};
  size_t held_ = 0;
  std::deque<uint16_t> ready_;
};

// The code page 437 byte that shows a code point, or 0 when none does.
uint8_t unicode_to_cp437(char32_t code_point);

}  // namespace platform
