// The tape's automatic frequency control: a reply whose tones drift 10 Hz a
// minute (two SSB dials creeping apart) stays on the strip's rows, read back
// from the cells drawn, glyph by glyph where it was sent; with the AFC off
// it climbs off as it always did. Noise alone, a steady carrier and a
// second station beside the reply do not carry the band away; the keys
// switch the AFC and tune by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mthell/glyphs.h"
#include "platform/keyboard.h"
#include "receive/tape/rx_keys.h"
#include "receive/tape/tape.h"
#include "support/radio_path.h"
#include "glyph_match.h"
#include "tape_dump.h"
#include "tape_signal.h"

namespace {

using receive::RxSetting;
using receive::Tape;

constexpr platform::TerminalStyle kColour{256, true};

// What a 256-colour terminal would show of the tape, as a screen dump reads.
tape_test::Dump dump_of(const platform::CellGrid& g) {
  tape_test::Dump d;
  for (int r = 0; r < g.rows(); ++r) {
    std::u32string text;
    std::vector<std::array<uint8_t, 2>> colours;
    for (int c = 0; c < g.cols(); ++c) {
      text += g.at(c, r).ch;
      colours.push_back({g.at(c, r).fg, g.at(c, r).bg});
    }
    d.text.push_back(text);
    d.colours.push_back(colours);
  }
  return d;
}

// A tape wide and tall enough for the whole text, fed in chunks of 20 ms
// as a sound card delivers them.
// Returns the band's largest move from where it started.
double feed(Tape& tape, const std::vector<int16_t>& audio) {
  constexpr size_t kChunk = receive::kTapeRateHz / 50;
  const double from = tape.setting().offset_hz;
  double most = 0;
  for (size_t at = 0; at < audio.size(); at += kChunk) {
    tape.write(std::span<const int16_t>(audio).subspan(at, std::min(kChunk, audio.size() - at)));
    most = std::max(most, std::abs(tape.setting().offset_hz - from));
  }
  return most;
}

struct DriftCase {
  int speed;
  double hz_per_min;
  test_support::Watterson fading = {};
  bool lsb = false;
};

// A text that lasts two minutes or more at the setting.
std::string text_for(int speed) {
  return speed == 4 ? "CQ CQ CQ DE DL1ABC DL1ABC DL1ABC PSE K" : "CQ CQ CQ DE DL1ABC DL1ABC DL1ABC PSE K";
}

struct Reading {
  int off_rows = 0;     // glyphs not found on their rows (a pixel up or down allowed)
  int missing = 0;      // glyphs not found at all
  double offset_hz = 0; // where the band ended
  double drifted_hz = 0; // where the signal had drifted to by then
};

Reading read_drifting(int speed, double hz_per_min, double lead_s, bool afc, int repeat,
                      const test_support::Watterson& fading = {}, bool lsb = false) {
  std::string text;
  for (int i = 0; i < repeat; ++i) text += (i ? " " : "") + text_for(speed);
  test_support::RadioPath path;
  path.rate_hz = receive::kTapeRateHz;
  path.drift_hz_per_min = hz_per_min;
  path.offset_hz = 0;
  path.snr_db = 10;
  path.fading = fading;
  const auto chip = test_support::render_send(text, speed, lsb, false, static_cast<uint16_t>(lead_s * 1000), 0);
  const auto audio = test_support::through_radio(chip, path);
  const RxSetting s{speed, lsb, false};
  Tape tape(s, Tape::Choice::kLocked, afc ? Tape::Afc::kOn : Tape::Afc::kOff);
  const auto glyphs = tape_test::placed(text);
  const int lead_columns = static_cast<int>(std::lround(lead_s * 1000 / s.column_ms()));
  const int columns = glyphs.back().column + lets[glyphs.back().ch - kFirstGlyphCode].ncols + lead_columns;
  const int cols = 200;
  const int strips = (columns + cols - 1) / cols + 1;
  tape.fit(cols, 1 + strips * (receive::kStripCells + 1), kColour);
  feed(tape, audio);
  const auto pixels = tape_test::tape_pixels(dump_of(tape.cells()));
  Reading r;
  r.offset_hz = tape.setting().offset_hz;
  r.drifted_hz = hz_per_min * static_cast<double>(audio.size()) / receive::kTapeRateHz / 60;
  for (const auto& g : glyphs) {
    const tape_test::Found f = tape_test::best_near(pixels, g.ch, g.column + lead_columns);
    if (f.score < 0.45)
      ++r.missing;
    else if (std::abs(f.dy) > 1)
      ++r.off_rows;
  }
  return r;
}

class TapeAfcDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(TapeAfcDrift, TheTextStaysOnItsRows) {
  const DriftCase c = GetParam();
  // Speed setting 1 moves a tenth of its rows in a minute: it needs minutes.
  const int repeat = c.speed == 1 ? 10 : 1;
  const Reading on = read_drifting(c.speed, c.hz_per_min, 1.0, true, repeat, c.fading, c.lsb);
  // As well as the same signal without drift, or a glyph short of it (a
  // deep fade takes a glyph out, and the tones drifted meet other fades).
  const Reading still = c.fading.active() ? read_drifting(c.speed, 0, 1.0, false, repeat, c.fading, c.lsb) : Reading{};
  EXPECT_LE(on.missing, still.missing + (c.fading.active() ? 1 : 0));
  EXPECT_EQ(on.off_rows, 0);
  // The band ended near where the signal had drifted to: a little behind it.
  const RxSetting s{c.speed, false, false};
  EXPECT_NEAR(on.offset_hz, on.drifted_hz, 0.25 * s.spacing_hz());
}

// Today's tape without the AFC: the band stays where it was tuned and the
// text leaves its rows.
TEST(TapeAfc, OffItDoesNotFollow) {
  const Reading off = read_drifting(4, 10.0, 1.0, false, 1);
  EXPECT_EQ(off.offset_hz, 0.0);
  EXPECT_GT(off.off_rows + off.missing, 5);
}

// Noise alone, or a steady carrier between two rows in it, for five
// minutes: the band stays where it was tuned.
TEST(TapeAfc, NoiseOrACarrierAloneHoldsTheBand) {
  for (int speed = 1; speed <= 4; ++speed) {
    const RxSetting s{speed, false, false};
    for (const bool carrier : {false, true}) {
      std::vector<tape_test::Tone> tones;
      if (carrier) tones.push_back({s.position_hz(4.3), 0, 300, 2000});
      Tape tape(s, Tape::Choice::kLocked);
      tape.fit(100, 25, kColour);
      const double moved = feed(tape, tape_test::render(tones, 300, 300, static_cast<uint32_t>(speed)));
      EXPECT_LT(moved, 0.05 * s.spacing_hz()) << "speed " << speed << (carrier ? " carrier" : " noise");
    }
  }
}

// A second station, 6 dB stronger, whose rows lie between ours or near
// them across the band, comes on while the reply is read: the band does not
// go over to it (half a spacing), and it ends near ours.
TEST(TapeAfc, ASecondStationDoesNotTakeTheBand) {
  for (const int speed : {1, 4}) {
    for (const double rows : {2.5, 3.3, 3.7}) {
      const RxSetting s{speed, false, false};
      test_support::RadioPath path;
      path.rate_hz = receive::kTapeRateHz;
      path.snr_db = 10;
      const auto ours = test_support::through_radio(test_support::render_send(text_for(speed), speed, false, false, 1000, 0), path);
      path.snr_db = INFINITY;
      path.ssb_filter = false;
      path.offset_hz = rows * s.spacing_hz();
      const auto other = test_support::through_radio(
          test_support::render_send("TEST DE PA3XYZ PA3XYZ PA3XYZ TEST DE PA3XYZ PA3XYZ", speed, false, false, 10000, 0), path);
      std::vector<int16_t> both(ours.size());
      for (size_t i = 0; i < both.size(); ++i)
        both[i] = static_cast<int16_t>(std::lround(0.3 * ours[i] + (i < other.size() ? 0.6 * other[i] : 0)));
      Tape tape(s, Tape::Choice::kLocked);
      tape.fit(100, 25, kColour);
      const double moved = feed(tape, both);
      EXPECT_LT(moved, 0.4 * s.spacing_hz()) << "speed " << speed << ", " << rows << " rows above";
      EXPECT_LT(std::abs(tape.setting().offset_hz), 0.25 * s.spacing_hz()) << "speed " << speed << ", " << rows << " rows above";
    }
  }
}

// Ctrl-F switches the AFC and the top line says which; a manual tune puts
// the band where the operator says and the AFC goes on from there; what the
// reading finds within half a spacing leaves the AFC's finer offset alone.
TEST(TapeAfc, KeysAndTheReadingsOffset) {
  namespace key = platform::key;
  Tape tape(RxSetting{4, false, false}, Tape::Choice::kFound);
  tape.fit(100, 25, kColour);
  const auto top = [&] {
    std::string line;
    for (int c = 0; c < tape.cells().cols(); ++c) line += static_cast<char>(tape.cells().at(c, 0).ch);
    return line;
  };
  EXPECT_TRUE(tape.afc_on());
  EXPECT_NE(top().find("+0.0 Hz  auto  AFC "), std::string::npos) << top();
  EXPECT_EQ(receive::rx_action_for(key::for_ascii(6)), receive::RxAction::kAfc);
  ASSERT_TRUE(tape.handle_key(key::for_ascii(6)));
  EXPECT_FALSE(tape.afc_on());
  EXPECT_NE(top().find("+0.0 Hz  auto  AFC off"), std::string::npos) << top();
  ASSERT_TRUE(tape.handle_key(key::for_ascii(6)));
  EXPECT_TRUE(tape.afc_on());

  // The reading finds the reply 1 Hz up: the band goes there (a first finding).
  RxSetting found{4, false, false};
  found.offset_hz = 1.0;
  tape.follow(found);
  EXPECT_EQ(tape.setting().offset_hz, 1.0);
  // A reply drifting up: the AFC takes the band along; the line's offset
  // (where the reply began) does not pull it back.
  feed(tape, tape_test::render({{tape.setting().position_hz(4.3), 0, 0.6}, {tape.setting().position_hz(2.3), 1.2, 1.8},
                                {tape.setting().position_hz(6.3), 2.4, 3.0}, {tape.setting().position_hz(4.3), 3.6, 4.2}},
                               5, 30));
  const double followed = tape.setting().offset_hz;
  EXPECT_GT(followed, 1.1);
  tape.follow(found);
  EXPECT_EQ(tape.setting().offset_hz, followed);
  EXPECT_EQ(tape.wanted().offset_hz, 0.0);  // the reading searches where the operator tuned
  // Found a whole spacing away, newly: another signal, and the band goes to it.
  found.offset_hz = 6.0;
  tape.follow(found);
  EXPECT_EQ(tape.setting().offset_hz, 6.0);

  // Up: a tenth of a spacing, held there while the operator presses on.
  ASSERT_TRUE(tape.handle_key(key::kUp));
  EXPECT_DOUBLE_EQ(tape.setting().offset_hz, 6.5);
  EXPECT_DOUBLE_EQ(tape.wanted().offset_hz, 6.5);
  feed(tape, tape_test::render({{tape.setting().position_hz(4.3), 0, 0.6}}, 1.5, 30));
  EXPECT_DOUBLE_EQ(tape.setting().offset_hz, 6.5);
  // End: back on the grid, and the AFC follows from there.
  ASSERT_TRUE(tape.handle_key(key::kEnd));
  EXPECT_EQ(tape.setting().offset_hz, 0.0);
  feed(tape, tape_test::render({{tape.setting().position_hz(4.3), 0, 0.6}, {tape.setting().position_hz(2.3), 1.2, 1.8}}, 3, 30));
  EXPECT_GT(tape.setting().offset_hz, 0.1);
}

// The key list names Ctrl-F at every width, beside the picture's key where
// there is room (a 100-column tape), and fits the console's 80 columns.
TEST(TapeAfc, TheKeyListNamesIt) {
  for (const int width : {200, 98, 78}) {
    const std::string keys = receive::rx_key_help(width == 78 ? "F10 transmit" : "Esc end", width);
    EXPECT_LE(static_cast<int>(keys.size()), width) << keys;
    EXPECT_TRUE(keys.find("Ctrl-F AFC") != std::string::npos || keys.find("^F AFC") != std::string::npos) << keys;
    if (width >= 98) {
      EXPECT_NE(keys.find("PNG"), std::string::npos) << keys;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drift, TapeAfcDrift,
                         ::testing::Values(DriftCase{1, 10.0}, DriftCase{1, -10.0}, DriftCase{4, 10.0},
                                           DriftCase{4, -10.0}, DriftCase{1, 10.0, test_support::watterson_moderate()},
                                           DriftCase{4, -10.0, test_support::watterson_poor()},
                                           DriftCase{4, 10.0, {}, true}),
                         [](const ::testing::TestParamInfo<DriftCase>& p) {
                           return "speed" + std::to_string(p.param.speed) + (p.param.hz_per_min > 0 ? "Up" : "Down") +
                                  (p.param.fading.active() ? p.param.fading.name : "") + (p.param.lsb ? "Lsb" : "");
                         });

}  // namespace
