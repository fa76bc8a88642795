// The terminal's key reports turned into the PC's key codes, and the PC's
// colours on the terminal. Pure tables: no terminal is opened.
#include "platform/terminal/key_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/terminal/colour_map.h"
#include "platform/text_screen.h"

// Last: the terminal library's macros must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace {

using platform::RawKey;
using platform::translate_key;

RawKey ch(uint32_t c) { return {c, false}; }
RawKey fk(int k) { return {static_cast<uint32_t>(k), true}; }

struct KeyCase {
  RawKey raw;
  uint16_t code;
};

TEST(KeyTranslation, SingleKeys) {
  const KeyCase cases[] = {
      {ch('a'), 0x1E61},         {ch('A'), 0x1E41},          {ch('1'), 0x0231},         {ch(' '), 0x3920},
      {ch('~'), 0x297E},         {ch(27), 0x011B},           {ch(8), 0x0E08},           {ch(127), 0x0E08},
      {fk(KEY_BACKSPACE), 0x0E08}, {ch('\r'), 0x1C0D},       {ch('\n'), 0x1C0D},        {fk(KEY_ENTER), 0x1C0D},
      {ch('\t'), 0x0F09},        {fk(KEY_BTAB), 0x0F00},     {ch(1), 0x1E01},           {ch(26), 0x2C1A},
      {ch(19), 0x1F13},          {fk(KEY_F(1)), 0x3B00},     {fk(KEY_F(2)), 0x3C00},    {fk(KEY_F(9)), 0x4300},
      {fk(KEY_F(10)), 0x4400},   {fk(KEY_F(11)), 0x8500},    {fk(KEY_F(12)), 0x8600},
      // Terminals report modified function keys from F13 on, twelve a block.
      {fk(KEY_F(13)), 0x5400},   {fk(KEY_F(22)), 0x5D00},    {fk(KEY_F(23)), 0x8700},   {fk(KEY_F(24)), 0x8800},
      {fk(KEY_F(25)), 0x5E00},   {fk(KEY_F(34)), 0x6700},    {fk(KEY_F(36)), 0x8A00},   {fk(KEY_F(37)), 0x5E00},
      {fk(KEY_F(49)), 0x6800},   {fk(KEY_F(58)), 0x7100},    {fk(KEY_F(60)), 0x8C00},   {fk(KEY_F(61)), 0x6800},
      {fk(KEY_F(0)), 0},         {fk(KEY_F(64)), 0},
      {fk(KEY_UP), 0x4800},      {fk(KEY_DOWN), 0x5000},     {fk(KEY_LEFT), 0x4B00},    {fk(KEY_RIGHT), 0x4D00},
      {fk(KEY_HOME), 0x4700},    {fk(KEY_END), 0x4F00},      {fk(KEY_PPAGE), 0x4900},   {fk(KEY_NPAGE), 0x5100},
      {fk(KEY_IC), 0x5200},      {fk(KEY_DC), 0x5300},       {fk(KEY_SLEFT), 0x4B00},   {fk(KEY_B2), 0x4C00},
      {fk(KEY_MOUSE), 0},        {fk(KEY_RESIZE), 0},
      // Beyond ASCII: the code page 437 byte alone, or nothing.
      {ch(0xE9), 0x0082},        {ch(0x2591), 0x00B0},       {ch(0x4E2D), 0},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(translate_key(c.raw), c.code)
        << (c.raw.function_key ? "KEY code " : "char ") << std::oct << c.raw.ch;
}

// What the terminal delivered, and when: characters read together at a time.
struct Read {
  uint64_t at_ms;
  std::u32string chars;
};

// The reads fed as the program does, with a look at the time on every
// millisecond up to until_ms; the codes that came out, in order.
std::vector<uint16_t> translate(platform::KeyTranslator& t, const std::vector<Read>& reads, uint64_t until_ms) {
  size_t next = 0;
  for (uint64_t now = 0; now <= until_ms; ++now) {
    for (; next < reads.size() && reads[next].at_ms == now; ++next)
      for (char32_t c : reads[next].chars) t.feed(ch(c), now);
    t.expire(now);
  }
  std::vector<uint16_t> out;
  for (uint16_t code = 0; t.next(code);) out.push_back(code);
  return out;
}

std::vector<uint16_t> translate(const std::vector<Read>& reads, uint64_t until_ms) {
  platform::KeyTranslator t;
  return translate(t, reads, until_ms);
}

using Codes = std::vector<uint16_t>;
constexpr uint16_t kEsc = 0x011B;
constexpr uint64_t kDelay = platform::KeyTranslator::kEscapeDelayMs;
static_assert(kDelay >= 150, "a sequence split by a slow link must hold");

struct TimedCase {
  const char* what;
  std::vector<Read> reads;
  uint64_t until_ms;
  Codes codes;
};

TEST(KeyTranslation, EscapeSequencesAndTheirTiming) {
  const TimedCase cases[] = {
      {"typed keys keep their order", {{0, U"hi\x1bOQ"}}, 0, {0x2368, 0x1769, 0x3C00}},
      {"keys typed around an Esc during a character each count",
       {{0, U"A"}, {200, U"\x1b"}, {400, U"O"}, {600, U"K"}, {800, U"Z"}}, 800,
       {0x1E41, kEsc, 0x184F, 0x254B, 0x2C5A}},
      {"Esc then a letter typed later: both, at once", {{0, U"\x1b"}, {100, U"x"}}, 100, {kEsc, 0x2D78}},
      {"Esc then O typed later: both once the delay is over", {{0, U"\x1b"}, {100, U"O"}}, kDelay, {kEsc, 0x184F}},
      {"Esc alone is held for the escape delay", {{0, U"a\x1b"}}, kDelay - 1, {0x1E61}},
      {"... and then counts", {{0, U"a\x1b"}}, kDelay, {0x1E61, kEsc}},
      {"two Escs", {{0, U"\x1b\x1b"}}, kDelay, {kEsc, kEsc}},
      {"an Esc before a function key", {{0, U"\x1b\x1bOR"}}, 0, {kEsc, 0x3D00}},
      // Esc and a printable character read together: Alt with that key.
      {"Alt-X", {{0, U"\x1bxy"}}, 0, {0x2D00, 0x1579}},
      {"Alt-1", {{0, U"\x1b" "1"}}, 0, {0x7800}},
      {"Alt-O", {{0, U"\x1bo"}}, 0, {0x1800}},
      {"Alt-[ once nothing completes it", {{0, U"\x1b["}}, kDelay, {0x1A00}},
      {"Esc before a character beyond ASCII", {{0, U"\x1b\u00e9"}}, 0, {kEsc, 0x0082}},
      // Whole sequences that no known key sends are no key at all.
      {"Ctrl-Left", {{0, U"\x1b[1;5Dz"}}, 0, {0x2C7A}},
      {"bracketed paste mark", {{0, U"\x1b[200~a"}}, 0, {0x1E61}},
      {"unknown ESC O", {{0, U"\x1bOzb"}}, 0, {0x3062}},
      // A slow link splits a sequence: it holds within the escape delay.
      {"split after Esc", {{0, U"\x1b"}, {150, U"[15~"}}, 150, {0x3F00}},
      {"split inside", {{0, U"\x1b[1"}, {150, U"5~"}}, 150, {0x3F00}},
      {"split in three", {{0, U"\x1b"}, {100, U"["}, {250, U"24~"}}, 250, {0x8600}},
      {"split after ESC O", {{0, U"\x1bO"}, {200, U"P"}}, 200, {0x3B00}},
      {"split Linux console key", {{0, U"\x1b"}, {150, U"[[E"}}, 150, {0x3F00}},
      {"split unknown sequence, its body together", {{0, U"\x1b"}, {150, U"[1;5D"}, {160, U"q"}}, 160, {0x1071}},
      {"the rest later than the delay: Esc and text",
       {{0, U"\x1b"}, {kDelay + 10, U"[15~"}}, kDelay + 10, {kEsc, 0x1A5B, 0x0231, 0x0635, 0x297E}},
  };
  for (const TimedCase& c : cases) EXPECT_EQ(translate(c.reads, c.until_ms), c.codes) << c.what;
}

// Each terminal family's sequences for F1 to F12, read whole and split after
// the Esc by a slow link.
TEST(KeyTranslation, FunctionKeysOfEachTerminalFamily) {
  struct Family {
    const char* name;
    const char32_t* keys[12];
  };
  const Family families[] = {
      {"xterm",
       {U"\x1bOP", U"\x1bOQ", U"\x1bOR", U"\x1bOS", U"\x1b[15~", U"\x1b[17~", U"\x1b[18~", U"\x1b[19~",
        U"\x1b[20~", U"\x1b[21~", U"\x1b[23~", U"\x1b[24~"}},
      {"VT220, rxvt, PuTTY",
       {U"\x1b[11~", U"\x1b[12~", U"\x1b[13~", U"\x1b[14~", U"\x1b[15~", U"\x1b[17~", U"\x1b[18~", U"\x1b[19~",
        U"\x1b[20~", U"\x1b[21~", U"\x1b[23~", U"\x1b[24~"}},
      {"Linux console",
       {U"\x1b[[A", U"\x1b[[B", U"\x1b[[C", U"\x1b[[D", U"\x1b[[E", U"\x1b[17~", U"\x1b[18~", U"\x1b[19~",
        U"\x1b[20~", U"\x1b[21~", U"\x1b[23~", U"\x1b[24~"}},
  };
  const uint16_t f[12] = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000,
                          0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600};
  for (const Family& fam : families) {
    for (int n = 0; n < 12; ++n) {
      const std::u32string seq = fam.keys[n];
      EXPECT_EQ(translate({{0, seq}}, 0), Codes{f[n]}) << fam.name << " F" << n + 1;
      EXPECT_EQ(translate({{0, seq.substr(0, 1)}, {150, seq.substr(1)}}, 150), Codes{f[n]})
          << fam.name << " F" << n + 1 << " split";
    }
  }
}

TEST(KeyTranslation, ModifiedFunctionKeysAndEditingKeys) {
  const struct {
    const char32_t* seq;
    uint16_t code;
  } cases[] = {
      // xterm's modifier parameter, old xterm's digit, rxvt's finals.
      {U"\x1b[1;2P", 0x5400}, {U"\x1b[15;5~", 0x6200}, {U"\x1b[24;3~", 0x8C00}, {U"\x1b[1;6S", 0x6100},
      {U"\x1b[1;9P", 0x6800}, {U"\x1bO2Q", 0x5500},    {U"\x1b[11^", 0x5E00},  {U"\x1b[23$", 0x8700},
      {U"\x1b[12@", 0x5F00},
      // Cursor and editing keys, normal and application mode; Shift leaves
      // them as they are, Ctrl or Alt makes them no key.
      {U"\x1b[A", 0x4800}, {U"\x1bOA", 0x4800}, {U"\x1b[1;2B", 0x5000}, {U"\x1b[1;5C", 0},
      {U"\x1bOD", 0x4B00}, {U"\x1b[H", 0x4700}, {U"\x1bOF", 0x4F00},    {U"\x1b[1~", 0x4700},
      {U"\x1b[2~", 0x5200}, {U"\x1b[3~", 0x5300}, {U"\x1b[3;2~", 0x5300}, {U"\x1b[4~", 0x4F00},
      {U"\x1b[5~", 0x4900}, {U"\x1b[6~", 0x5100}, {U"\x1b[7~", 0x4700},   {U"\x1b[8~", 0x4F00},
      {U"\x1b[E", 0x4C00}, {U"\x1b[G", 0x4C00}, {U"\x1b[Z", 0x0F00},     {U"\x1b[a", 0x4800},
      {U"\x1bOa", 0},
      // The keypad in application mode types what it shows.
      {U"\x1bOM", 0x1C0D}, {U"\x1bOp", 0x0B30}, {U"\x1bOy", 0x0A39}, {U"\x1bOk", 0x0D2B},
  };
  for (const auto& c : cases) {
    const Codes want = c.code ? Codes{c.code} : Codes{};
    EXPECT_EQ(translate({{0, c.seq}}, 0), want) << std::u32string(c.seq).size() << " chars, code " << std::hex << c.code;
  }
}

// The terminal's own description is asked first: keys it names differently
// (vt100's F7 is ESC O v), or that no family sends.
TEST(KeyTranslation, SequencesOfTheTerminalDescription) {
  platform::KeyTranslator t;
  t.add_sequence("\x1bOv", 0x4100);
  t.add_sequence("\x1b" "A", 0x4800);       // a VT52's Up: no Alt-A
  t.add_sequence("\x1b[25~", 0x5600);       // Shift-F3 of the Linux console
  t.add_sequence("\x7f", 0x1234);           // one character: taken alone anyway
  EXPECT_EQ(translate(t, {{0, U"\x1bOv"}}, 0), Codes{0x4100});
  EXPECT_EQ(translate(t, {{0, U"\x1b" "A"}}, 0), Codes{0x4800});
  EXPECT_EQ(translate(t, {{0, U"\x1b"}, {150, U"[25~"}}, 150), Codes{0x5600});
  EXPECT_EQ(translate(t, {{0, U"\x7f"}}, 0), Codes{0x0E08});
  // The common ones still hold.
  EXPECT_EQ(translate(t, {{0, U"\x1bOw"}}, 0), Codes{0x0837});
}

// A key the terminal library recognised itself ends what was held before it;
// one that the PC does not have is left out.
TEST(KeyTranslation, LibraryKeyAfterAnEsc) {
  platform::KeyTranslator t;
  t.feed(ch(27), 0);
  t.feed(fk(KEY_F(3)), 0);
  Codes out;
  for (uint16_t code = 0; t.next(code);) out.push_back(code);
  EXPECT_EQ(out, (Codes{kEsc, 0x3D00}));
  EXPECT_FALSE(t.holding());
  // Reports without a PC key leave no gap.
  t.feed(fk(KEY_MOUSE), 1);
  t.feed(ch('a'), 1);
  uint16_t code = 0;
  ASSERT_TRUE(t.next(code));
  EXPECT_EQ(code, 0x1E61);
  EXPECT_FALSE(t.next(code));
}

TEST(KeyTranslation, UnicodeBackToCodePage437) {
  for (int b = 0x80; b <= 0xFF; ++b)
    EXPECT_EQ(platform::unicode_to_cp437(platform::cp437_to_unicode(static_cast<uint8_t>(b))), b) << b;
  EXPECT_EQ(platform::unicode_to_cp437(U'A'), 'A');
  EXPECT_EQ(platform::unicode_to_cp437(U'\u20AC'), 0);  // the euro sign is not in it
}

TEST(ColourMap, PcColoursInTerminalOrder) {
  struct Case {
    int pc;
    int16_t on16;    // with 16 colours
    int16_t on8;     // with 8: the same hue ...
    bool bold_on8;   // ... and bold for the bright ones
  };
  const Case cases[] = {
      {0, 0, 0, false},   {1, 4, 4, false},   {2, 2, 2, false},   {3, 6, 6, false},
      {4, 1, 1, false},   {5, 5, 5, false},   {6, 3, 3, false},   {7, 7, 7, false},
      {8, 8, 0, true},    {9, 12, 4, true},   {10, 10, 2, true},  {11, 14, 6, true},
      {12, 9, 1, true},   {13, 13, 5, true},  {14, 11, 3, true},  {15, 15, 7, true},
  };
  for (const Case& c : cases) {
    const auto t16 = platform::terminal_colour(c.pc, 256);
    EXPECT_EQ(t16.colour, c.on16) << c.pc;
    EXPECT_FALSE(t16.bold) << c.pc;
    const auto t8 = platform::terminal_colour(c.pc, 8);
    EXPECT_EQ(t8.colour, c.on8) << c.pc;
    EXPECT_EQ(t8.bold, c.bold_on8) << c.pc;
  }
  // The curses names agree with the hues.
  EXPECT_EQ(platform::terminal_colour(1, 8).colour, COLOR_BLUE);
  EXPECT_EQ(platform::terminal_colour(4, 8).colour, COLOR_RED);
  EXPECT_EQ(platform::terminal_colour(6, 8).colour, COLOR_YELLOW);
  EXPECT_EQ(platform::terminal_colour(3, 8).colour, COLOR_CYAN);
}

}  // namespace
