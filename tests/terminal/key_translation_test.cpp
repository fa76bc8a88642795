// The terminal's key reports turned into the PC's key codes, and the PC's
// colours on the terminal. Pure tables: no terminal is opened.
#include "platform/terminal/key_translation.h"

#include <gtest/gtest.h>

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

std::vector<uint16_t> burst(std::vector<RawKey> raw) {
  std::vector<uint16_t> out(raw.size());
  out.resize(platform::translate_keys(raw.data(), raw.size(), out.data()));
  return out;
}

TEST(KeyTranslation, Bursts) {
  // Keys typed one after the other keep their order.
  EXPECT_EQ(burst({ch('h'), ch('i'), fk(KEY_F(2))}), (std::vector<uint16_t>{0x2368, 0x1769, 0x3C00}));
  // Esc and a printable character together: Alt with that key, not an Esc.
  EXPECT_EQ(burst({ch(27), ch('x'), ch('y')}), (std::vector<uint16_t>{0x2D00, 0x1579}));
  EXPECT_EQ(burst({ch(27), ch('1')}), (std::vector<uint16_t>{0x7800}));
  // Esc alone, last in a burst, or before another Esc or a function key stays Esc.
  EXPECT_EQ(burst({ch('a'), ch(27)}), (std::vector<uint16_t>{0x1E61, 0x011B}));
  EXPECT_EQ(burst({ch(27), ch(27)}), (std::vector<uint16_t>{0x011B, 0x011B}));
  EXPECT_EQ(burst({ch(27), fk(KEY_F(3))}), (std::vector<uint16_t>{0x011B, 0x3D00}));
  // A sequence the library did not know is no key at all.
  auto text = [](const char* s) {
    std::vector<RawKey> r;
    for (; *s; ++s) r.push_back(ch(static_cast<uint8_t>(*s)));
    return r;
  };
  EXPECT_EQ(burst(text("\x1b[1;5Dz")), (std::vector<uint16_t>{0x2C7A}));
  EXPECT_EQ(burst(text("\x1b[200~a")), (std::vector<uint16_t>{0x1E61}));
  EXPECT_EQ(burst(text("\x1bOPb")), (std::vector<uint16_t>{0x3062}));
  // Alone, ESC [ and ESC O are Alt-[ and Alt-O.
  EXPECT_EQ(burst(text("\x1b[")), (std::vector<uint16_t>{0x1A00}));
  EXPECT_EQ(burst(text("\x1bo")), (std::vector<uint16_t>{0x1800}));
  // Reports without a PC key leave no gap.
  EXPECT_EQ(burst({fk(KEY_MOUSE), ch('a')}), (std::vector<uint16_t>{0x1E61}));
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
