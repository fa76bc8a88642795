// The operator's look of the tape over its automatic gain: brightness and
// contrast steps and the grey palette, on the cells of every kind of
// terminal; the keys that step them, the notice that gives the settings
// file's line, and the columns already shown painted anew.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/keyboard.h"
#include "receive/tape/rx_keys.h"
#include "receive/tape/tape.h"
#include "receive/tape/tape_look.h"
#include "receive/tape/tape_page.h"
#include "receive/tape/tape_palette.h"

namespace {

using platform::TerminalStyle;
using receive::kColumnPixels;
using receive::TapeLook;
using receive::TapePage;
using receive::TapePalette;
using Column = std::array<float, kColumnPixels>;

Column flat(float b) {
  Column c{};
  c.fill(b);
  return c;
}

// The colour a column of brightness `b` (both halves of every cell) is drawn
// in on a 256-colour terminal: the background of its cells.
uint8_t drawn(const TapeLook& look, float b) {
  TapePage page;
  page.fit(20, 12, TerminalStyle{256, true});
  page.set_look(look);
  page.add_column(flat(b));
  const platform::GridCell& cell = page.cells().at(0, page.strip_top(0));
  EXPECT_EQ(cell.ch, U' ');
  return cell.bg;
}

struct LookCase {
  const char* name;
  TapeLook look;
  float brightness;   // from the gain
  int ramp_step;      // of the palette's ramp, 0 to 15
};

TEST(TapeLook, StepsMoveTheCellsAlongThePalettesRamp) {
  const TapePalette grey = TapePalette::kGrey;
  const LookCase cases[] = {
      {"as the gain gives it", {}, 0.5f, 8},
      {"black stays black", {}, 0.0f, 0},
      {"brighter lifts the noise floor", {3, 0}, 0.0f, 3},
      {"darker", {-2, 0}, 0.6f, 7},
      {"harder darkens the ground", {0, 2}, 0.3f, 3},
      {"harder brightens the strokes", {0, 2}, 0.8f, 15},
      {"softer greys the black", {0, -5}, 0.0f, 5},
      {"softer dims the white", {0, -5}, 1.0f, 10},
      {"both at their ends", {5, 5}, 0.5f, 13},
      {"grey as the gain gives it", {0, 0, grey}, 0.5f, 8},
      {"grey black", {0, 0, grey}, 0.0f, 0},
      {"grey white", {0, 0, grey}, 1.0f, 15},
      {"grey brighter", {2, 0, grey}, 0.0f, 2},
  };
  for (const LookCase& c : cases) {
    const auto& ramp = c.look.palette == grey ? receive::kTapeGreyRamp : receive::kTapeRamp;
    EXPECT_EQ(drawn(c.look, c.brightness), ramp[static_cast<size_t>(c.ramp_step)]) << c.name;
  }
  // Grey is grey: black, the terminal's grey ramp, white.
  EXPECT_EQ(drawn({0, 0, grey}, 0.0f), 16);
  EXPECT_EQ(drawn({0, 0, grey}, 1.0f), 231);
  for (int step = 1; step < 15; ++step)
    EXPECT_GE(receive::kTapeGreyRamp[static_cast<size_t>(step)], 232) << step;
}

// Half blocks carry both pixels; shades without 256 colours are grey in the
// grey palette, coloured in the other.
TEST(TapeLook, EveryKindOfTerminalTakesTheLook) {
  for (const TapePalette palette : {TapePalette::kColour, TapePalette::kGrey}) {
    TapePage page;
    page.fit(20, 12, TerminalStyle{8, true});
    page.set_look({0, 0, palette});
    page.add_column(flat(0.5f));
    const platform::GridCell& cell = page.cells().at(0, page.strip_top(0));
    EXPECT_EQ(cell.ch, U'\u2592');
    EXPECT_EQ(cell.fg, palette == TapePalette::kGrey ? 7 : 6);
  }
  TapePage page;
  page.fit(20, 12, TerminalStyle{256, true});
  page.set_look({4, 0});
  Column upper{};
  for (size_t p = 1; p < upper.size(); p += 2) upper[p] = 1.0f;
  page.add_column(upper);
  const platform::GridCell& cell = page.cells().at(0, page.strip_top(0));
  EXPECT_EQ(cell.ch, U'\u2580');
  EXPECT_EQ(cell.fg, receive::kTapeRamp.back());
  EXPECT_EQ(cell.bg, receive::kTapeRamp[4]);  // the dark half lifted four steps
}

// A new look paints what is shown already, not only what comes.
TEST(TapeLook, ANewLookRepaintsTheColumnsShown) {
  TapePage page;
  page.fit(20, 12, TerminalStyle{256, true});
  for (int i = 0; i < 5; ++i) page.add_column(flat(0.0f));
  page.set_look({2, 0});
  for (int col = 0; col < 5; ++col) EXPECT_EQ(page.cells().at(col, page.strip_top(0)).bg, receive::kTapeRamp[2]) << col;
  EXPECT_EQ(page.cells().at(5, page.strip_top(0)).bg, receive::kTapeRamp[0]) << "no column there yet";
  page.set_look({2, 0, TapePalette::kGrey});
  EXPECT_EQ(page.cells().at(0, page.strip_top(0)).bg, receive::kTapeGreyRamp[2]);
}

// Ctrl-U/Ctrl-D step the brightness, Ctrl-K/Ctrl-Y the contrast, each kept
// within its steps; the top line gives the settings file's line that keeps it.
TEST(TapeLook, KeysStepTheLookAndSayTheSettingsLine) {
  namespace key = platform::key;
  const uint16_t ctrl_u = key::for_ascii(21), ctrl_d = key::for_ascii(4), ctrl_k = key::for_ascii(11),
                 ctrl_y = key::for_ascii(25);
  EXPECT_EQ(receive::rx_action_for(ctrl_u), receive::RxAction::kBrighter);
  EXPECT_EQ(receive::rx_action_for(ctrl_d), receive::RxAction::kDarker);
  EXPECT_EQ(receive::rx_action_for(ctrl_k), receive::RxAction::kHarder);
  EXPECT_EQ(receive::rx_action_for(ctrl_y), receive::RxAction::kSofter);
  receive::Tape tape;
  tape.fit(100, 25, TerminalStyle{256, true});
  auto top = [&] {
    std::string s;
    for (int c = 0; c < 100; ++c) s += static_cast<char>(tape.cells().at(c, 0).ch);
    return s;
  };
  EXPECT_TRUE(tape.handle_key(ctrl_u));
  EXPECT_TRUE(tape.handle_key(ctrl_u));
  EXPECT_EQ(tape.look().brightness, 2);
  EXPECT_NE(top().find("Brightness +2 of 5 (tape-brightness = 2)"), std::string::npos) << top();
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(tape.handle_key(ctrl_d));
  EXPECT_EQ(tape.look().brightness, -TapeLook::kMostSteps);
  EXPECT_TRUE(tape.handle_key(ctrl_y));
  EXPECT_EQ(tape.look().contrast, -1);
  EXPECT_NE(top().find("Contrast -1 of 5 (tape-contrast = -1)"), std::string::npos) << top();
  EXPECT_TRUE(tape.handle_key(ctrl_k));
  EXPECT_TRUE(tape.handle_key(ctrl_k));
  EXPECT_EQ(tape.look().contrast, 1);
  // Given from outside (the options), kept within the steps as well.
  tape.set_look({9, -9, TapePalette::kGrey});
  EXPECT_EQ(tape.look(), (TapeLook{5, -5, TapePalette::kGrey}));
}

}  // namespace
