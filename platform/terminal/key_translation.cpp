#include "platform/terminal/key_translation.h"

#include <algorithm>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/terminal/key_sequences.h"
#include "platform/text_screen.h"

// Last: the terminal library's macros (getch, move, ...) must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

constexpr uint32_t kEscChar = 27;

// Terminals number the function keys with their modifiers on from F13 in
// blocks of twelve: Shift, Ctrl, Ctrl-Shift, Alt, Alt-Shift. The PC gives
// Ctrl precedence over Shift and Alt over both.
uint16_t curses_function_key(int f) {
  if (f < 1 || f > 63) return 0;
  static constexpr KeyModifier kBlock[] = {KeyModifier::kPlain, KeyModifier::kShift, KeyModifier::kCtrl,
                                           KeyModifier::kCtrl,  KeyModifier::kAlt,   KeyModifier::kAlt};
  return function_key_code((f - 1) % 12 + 1, kBlock[(f - 1) / 12]);
}

uint16_t curses_key(uint32_t k) {
  if (k >= static_cast<uint32_t>(KEY_F(1)) && k <= static_cast<uint32_t>(KEY_F(63)))
    return curses_function_key(static_cast<int>(k) - KEY_F0);
  switch (k) {
    case KEY_UP: case KEY_SR: return key::kUp;
    case KEY_DOWN: case KEY_SF: return key::kDown;
    case KEY_LEFT: case KEY_SLEFT: return key::kLeft;
    case KEY_RIGHT: case KEY_SRIGHT: return key::kRight;
    case KEY_HOME: case KEY_SHOME: case KEY_A1: return key::kHome;
    case KEY_END: case KEY_SEND: case KEY_C1: return key::kEnd;
    case KEY_PPAGE: case KEY_SPREVIOUS: case KEY_A3: return key::kPgUp;
    case KEY_NPAGE: case KEY_SNEXT: case KEY_C3: return key::kPgDn;
    case KEY_IC: case KEY_SIC: return key::kIns;
    case KEY_DC: case KEY_SDC: return key::kDel;
    case KEY_B2: return 0x4C00;  // the keypad's centre key
    case KEY_BACKSPACE: return key::kBackspace;
    case KEY_ENTER: return key::kEnter;
    case KEY_BTAB: return 0x0F00;  // Shift-Tab
    default: return 0;
  }
}

bool printable(uint32_t ch) { return ch >= 0x20 && ch <= 0x7E; }

}  // namespace

uint8_t unicode_to_cp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  for (int b = 0x80; b <= 0xFF; ++b)
    if (cp437_to_unicode(static_cast<uint8_t>(b)) == cp) return static_cast<uint8_t>(b);
  return 0;
}

uint16_t translate_key(RawKey raw) {
  if (raw.function_key) return curses_key(raw.ch);
  switch (raw.ch) {
    case kEscChar: return key::kEsc;
    // Terminals send Backspace as ^H or as DEL.
    case 8: case 127: return key::kBackspace;
    case '\r': case '\n': return key::kEnter;
    default: break;
  }
  if (raw.ch < 0x80) return key::for_ascii(static_cast<uint8_t>(raw.ch));
  // A character beyond ASCII has no key of the US keyboard; the PC types it
  // with Alt and the keypad, which gives its code page 437 byte alone.
  return unicode_to_cp437(raw.ch);
}

KeyTranslator::KeyTranslator(uint32_t escape_delay_ms) : escape_delay_ms_(escape_delay_ms) {}

void KeyTranslator::add_sequence(const char* sequence, uint16_t code) {
  if (!sequence) return;
  const size_t n = std::strlen(sequence);
  // Only what starts with Esc needs holding; a one-character key (Backspace
  // as DEL) is taken alone anyway.
  if (n < 2 || n > kMaxSequence || static_cast<uint8_t>(sequence[0]) != kEscChar) return;
  Sequence s{{}, code};
  for (size_t i = 0; i < n; ++i) s.chars.push_back(static_cast<uint8_t>(sequence[i]));
  described_.push_back(std::move(s));
}

void KeyTranslator::feed(RawKey raw, uint64_t at_ms) {
  if (raw.function_key) {
    // The library recognised a key itself: what was held came before it.
    while (held_ > 0) give_up(at_ms);
    emit(translate_key(raw));
    return;
  }
  add(raw.ch, at_ms, at_ms);
}

void KeyTranslator::expire(uint64_t now_ms) {
  if (held_ > 0 && now_ms - held_at_[0] >= escape_delay_ms_) give_up(now_ms);
}

bool KeyTranslator::next(uint16_t& code) {
  if (ready_.empty()) return false;
  code = ready_.front();
  ready_.pop_front();
  return true;
}

void KeyTranslator::add(uint32_t ch, uint64_t at_ms, uint64_t now_ms) {
  if (held_ == 0 && ch != kEscChar) {
    emit(translate_key(RawKey{ch, false}));
    return;
  }
  held_chars_[held_] = ch;
  held_at_[held_] = at_ms;
  ++held_;
  decide(now_ms);
}

void KeyTranslator::decide(uint64_t now_ms) {
  SequenceResult r{SequenceMatch::kNone, 0};
  bool described = false;
  for (const Sequence& s : described_) {
    if (s.chars.size() < held_ || !std::equal(held_chars_.begin(), held_chars_.begin() + held_, s.chars.begin()))
      continue;
    if (s.chars.size() == held_) {
      r = {SequenceMatch::kKey, s.code};
      described = true;
      break;
    }
    r = {SequenceMatch::kPrefix, 0};
    described = true;
  }
  if (!described) r = match_sequence(held_chars_.data(), held_);
  // Everything after the Esc read together: what a terminal sends for a key.
  const bool together = held_ >= 2 && held_at_[held_ - 1] - held_at_[1] <= kTogetherMs;
  switch (r.match) {
    case SequenceMatch::kKey:
      held_ = 0;
      emit(r.code);
      return;
    case SequenceMatch::kUnknown:
      if (together) held_ = 0; else give_up(now_ms);
      return;
    case SequenceMatch::kPrefix:
      if (held_ == kMaxSequence) {
        if (together) held_ = 0; else give_up(now_ms);
      } else if (now_ms - held_at_[0] >= escape_delay_ms_) {
        give_up(now_ms);
      }
      return;
    case SequenceMatch::kNone:
      give_up(now_ms);
      return;
  }
}

void KeyTranslator::give_up(uint64_t now_ms) {
  const size_t n = held_;
  const std::array<uint32_t, kMaxSequence> chars = held_chars_;
  const std::array<uint64_t, kMaxSequence> at = held_at_;
  held_ = 0;
  size_t i = 1;
  if (n >= 2 && printable(chars[1]) && at[1] - at[0] <= kTogetherMs) {
    emit(key::for_alt(static_cast<uint8_t>(chars[1])));
    i = 2;
  } else {
    emit(key::kEsc);
  }
  for (; i < n; ++i) add(chars[i], at[i], now_ms);
}

void KeyTranslator::emit(uint16_t code) {
  if (code != 0) ready_.push_back(code);
}

}  // namespace platform
