#pragma once
// The Morse table of the CW identifier: one entry for each character code from
// 44 (',') to 90 ('Z'), indexed by the code minus 44.
//
//   letts[i]   element pattern, a set bit is a dash: for a sign of n elements
//              the first element sent is bit n-1, the last bit 0; bits n and
//              above are zero.
//   length[i]  the number of elements n, 0 to 6. An entry with n = 0 sends no
//              tone; the identifier makes only the pause after the character.
//
// Letters and digits carry the International Morse signs (ITU-R M.1677-1).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

inline constexpr int kMorseFirstCode = 44;  // ','
inline constexpr int kMorseLastCode = 90;   // 'Z'
inline constexpr std::size_t kMorseEntries = kMorseLastCode - kMorseFirstCode + 1;

// One table entry as written below: the character, its element count and
// pattern, and the sign it sends ('.' dot, '-' dash).
struct MorseRecord {
  char ch;
  int16_t n;
  int8_t pattern;
  std::string_view sign;
};

// clang-format off
inline constexpr MorseRecord kMorseRecords[kMorseEntries] = {
//   char  n  letts   sign
    {',', 6, 0x33, "--..--"},  // comma
    {'-', 0, 0x00, ""},        // sends nothing
    {'.', 6, 0x15, ".-.-.-"},  // full stop
    {'/', 5, 0x12, "-..-."},   // fraction bar
    {'0', 5, 0x1F, "-----"},
    {'1', 5, 0x0F, ".----"},
    {'2', 5, 0x07, "..---"},
    {'3', 5, 0x03, "...--"},
    {'4', 5, 0x01, "....-"},
    {'5', 5, 0x00, "....."},
    {'6', 5, 0x10, "-...."},
    {'7', 5, 0x18, "--..."},
    {'8', 5, 0x1C, "---.."},
    {'9', 5, 0x1E, "----."},
    {':', 6, 0x05, "...-.-"},  // end of work (not the ITU colon)
    {';', 5, 0x0A, ".-.-."},   // cross, the addition sign
    {'<', 6, 0x21, "-....-"},  // hyphen
    {'=', 5, 0x11, "-...-"},   // double hyphen
    {'>', 6, 0x16, ".-.--."},
    {'?', 6, 0x0C, "..--.."},  // question mark
    {'@', 0, 0x00, ""},        // sends nothing
    {'A', 2, 0x01, ".-"},
    {'B', 4, 0x08, "-..."},
    {'C', 4, 0x0A, "-.-."},
    {'D', 3, 0x04, "-.."},
    {'E', 1, 0x00, "."},
    {'F', 4, 0x02, "..-."},
    {'G', 3, 0x06, "--."},
    {'H', 4, 0x00, "...."},
    {'I', 2, 0x00, ".."},
    {'J', 4, 0x07, ".---"},
    {'K', 3, 0x05, "-.-"},
    {'L', 4, 0x04, ".-.."},
    {'M', 2, 0x03, "--"},
    {'N', 2, 0x02, "-."},
    {'O', 3, 0x07, "---"},
    {'P', 4, 0x06, ".--."},
    {'Q', 4, 0x0D, "--.-"},
    {'R', 3, 0x02, ".-."},
    {'S', 3, 0x00, "..."},
    {'T', 1, 0x01, "-"},
    {'U', 3, 0x01, "..-"},
    {'V', 4, 0x01, "...-"},
    {'W', 3, 0x03, ".--"},
    {'X', 4, 0x09, "-..-"},
    {'Y', 4, 0x0B, "-.--"},
    {'Z', 4, 0x0C, "--.."},
};
// clang-format on

namespace morse_detail {

// The pattern of a sign: the sum of 2^(n-k) over its dashes e_k.
constexpr int pattern_of(std::string_view sign) {
  int pattern = 0;
  for (char e : sign) pattern = pattern * 2 + (e == '-' ? 1 : 0);
  return pattern;
}

constexpr bool is_letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

constexpr bool records_are_consistent() {
  for (std::size_t i = 0; i < kMorseEntries; ++i) {
    const MorseRecord& r = kMorseRecords[i];
    if (r.ch != static_cast<char>(kMorseFirstCode + static_cast<int>(i))) return false;
    if (r.n < 0 || r.n > 6 || r.n != static_cast<int>(r.sign.size())) return false;
    for (char e : r.sign)
      if (e != '.' && e != '-') return false;
    if (r.pattern != pattern_of(r.sign)) return false;
    if ((r.pattern >> r.n) != 0) return false;  // bits n and above zero
  }
  return true;
}

// Letters and digits must be told apart by ear: every one has its own sign,
// and so does every other entry that sends something.
constexpr bool signs_are_unique() {
  for (std::size_t i = 0; i < kMorseEntries; ++i) {
    const MorseRecord& a = kMorseRecords[i];
    if (is_letter_or_digit(a.ch) && a.sign.empty()) return false;
    for (std::size_t j = i + 1; j < kMorseEntries; ++j) {
      const MorseRecord& b = kMorseRecords[j];
      if (!a.sign.empty() && a.sign == b.sign) return false;
    }
  }
  return true;
}

struct Tables {
  int8_t letts[kMorseEntries];
  int16_t length[kMorseEntries];
};

constexpr Tables build_tables() {
  Tables t{};
  for (std::size_t i = 0; i < kMorseEntries; ++i) {
    t.letts[i] = kMorseRecords[i].pattern;
    t.length[i] = kMorseRecords[i].n;
  }
  return t;
}

inline constexpr Tables kTables = build_tables();

}  // namespace morse_detail

static_assert(kMorseEntries == 47);
static_assert(morse_detail::records_are_consistent(),
              "each record: its code in order, n = sign length, letts = pattern of the sign");
static_assert(morse_detail::signs_are_unique(), "every letter, digit and sign has its own sign");
static_assert(morse_detail::pattern_of("--..--") == 0x33, "the first element is the highest bit");

// The identifier's tables, parallel, indexed by the character code minus 44.
inline constexpr const int8_t (&letts)[kMorseEntries] = morse_detail::kTables.letts;
inline constexpr const int16_t (&length)[kMorseEntries] = morse_detail::kTables.length;

static_assert(std::is_same_v<std::remove_cvref_t<decltype(letts)>, int8_t[47]>);
static_assert(std::is_same_v<std::remove_cvref_t<decltype(length)>, int16_t[47]>);
