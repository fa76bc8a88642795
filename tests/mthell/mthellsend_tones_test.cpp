// The sender at the tone level: every start and stop it asks the FM driver
// for, against a virtual clock, rebuilt into the raster of tone rows by
// columns and compared with the drawn glyphs and with the table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "state/modes.h"
#include "fm/fm_driver.h"
#include "mthell/glyphs.h"
#include "mthell/mthell_send.h"
#include "support/glyph_figures.h"
#include "support/hell_grid.h"
#include "support/recording_port.h"
#include "support/tone_recorder.h"
#include "support/virtual_clock.h"

using test_support::rebuild_raster;
using test_support::RecordingPort;
using test_support::ScopedDelay;
using test_support::ScopedPorts;
using test_support::ScopedToneObserver;
using test_support::tone_spans;
using test_support::ToneCall;
using test_support::ToneGrid;
using test_support::ToneRecorder;
using test_support::VirtualClock;

namespace {

using test_support::HellSpeed;
using test_support::kHellSpeeds;

// The table starts at kFirstGlyphCode, so c must lie between that and kLastGlyphCode; the index is
// not checked here.
const letel& glyph_of(int c) { return lets[c - kFirstGlyphCode]; }

// The leading gap is expected as a single wait of four columns, then one wait for each column. Ten
// columns at 25 ms give 100 followed by ten times 25, 350 ms in all. A sender that split the gap
// into four waits would fail the comparison although the total is the same.
std::vector<uint16_t> glyph_waits(uint16_t column_ms, int ncols) {
  std::vector<uint16_t> waits{static_cast<uint16_t>(4 * column_ms)};
  waits.insert(waits.end(), static_cast<size_t>(ncols), column_ms);
  return waits;
}

// What one call did.
struct Sent {
  // The calls carry times on the same clock, so every column time is worked out from here.
  uint64_t t0_ms;  // program time at the call
  std::vector<uint16_t> waits_ms;
  // Kept in the order they were made; the order checks at a column boundary depend on it, since
  // all calls there share one time.
  std::vector<ToneCall> calls;
  // Zero shows that the chip was left alone altogether, which an empty list of tone calls would
  // not prove.
  size_t port_accesses;

  // Calls at the start of column k (after the leading gap) or at its end.
  std::vector<ToneCall> at_column_start(int k, uint16_t column_ms) const { return at(t0_ms + (4 + k) * column_ms); }
  // The end of column k is the same instant as the start of column k + 1: with 25 ms columns, the
  // end of column 1 and the start of column 2 are both 150 ms after t0_ms. The result therefore
  // mixes the stops after one column with the plays of the next, and callers separate them by
  // kind.
  std::vector<ToneCall> at_column_end(int k, uint16_t column_ms) const { return at(t0_ms + (5 + k) * column_ms); }
  // The match is exact to the millisecond, with no tolerance: a call one millisecond off its
  // column shows up as missing.
  std::vector<ToneCall> at(uint64_t t_ms) const {
    std::vector<ToneCall> out;
    for (const ToneCall& c : calls)
      if (c.t_ms == t_ms) out.push_back(c);
    return out;
  }
};

// Picks the plays or the stops and keeps their order, so comparing with a list such as 0, 1, 2
// also checks that the lowest channel comes first.
std::vector<int> channels_of(const std::vector<ToneCall>& calls, bool play) {
  std::vector<int> out;
  for (const ToneCall& c : calls)
    if (c.play == play) out.push_back(c.ch);
  return out;
}

// Stops are left out; the pitches stay in the order the tones were started.
std::vector<int> freqs_of(const std::vector<ToneCall>& calls) {
  std::vector<int> out;
  for (const ToneCall& c : calls)
    if (c.play) out.push_back(c.freq);
  return out;
}

// The stops at a column boundary come before the plays of the next column.
bool stops_before_plays(const std::vector<ToneCall>& calls) {
  // Once a play has been seen, a later stop fails the check. An empty list, or one with only plays
  // or only stops, passes.
  bool seen_play = false;
  for (const ToneCall& c : calls) {
    if (c.play) seen_play = true;
    if (!c.play && seen_play) return false;
  }
  return true;
}

// Runs the sender with its delays, port accesses and tone calls caught by recorders instead of
// real time and hardware. The mode globals are set to Normal Text Mode and USB before each test
// and put back afterwards, so a test may change them freely.
class SenderTones : public ::testing::Test {
 protected:
  void SetUp() override {
    bl = 0;
    usblsb = 1;
    fm_clear_shadows();
    fm_set_tones(2);  // the voices start-up loads
  }
  void TearDown() override {
    bl = 0;
    usblsb = 1;
    fm_clear_shadows();
  }

  // Empties the recorders first, so the result holds this call alone, and copies what they caught,
  // so an earlier Sent stays valid after the next send. The modes are not arguments: a test sets
  // bl and usblsb before calling.
  Sent send(int c, int speed) {
    clock.clear();
    tones.clear();
    port.clear();
    // The start time has to be read after the clock is cleared and before the sender runs, or the
    // column times would be counted from the wrong point.
    Sent s{clock.elapsed_ms(), {}, {}, 0};
    mthellsend(c, speed);
    s.waits_ms = clock.waits_ms;
    s.calls = tones.calls;
    s.port_accesses = port.accesses.size();
    return s;
  }

  // Each recorder is declared before the scoped object that holds its address. Members are
  // destroyed in reverse order, so the hook goes before the recorder it points to.
  VirtualClock clock;
  ScopedDelay scoped_delay{&clock};
  RecordingPort port;
  ScopedPorts scoped_ports{&port};
  ToneRecorder tones;
  ScopedToneObserver scoped_tones{&tones};
};

TEST_F(SenderTones, DrawnGlyphsComeOutAsDrawn) {
  struct Case {
    int code;
    std::vector<std::string> drawn;  // row 8 on top, column 0 at the left
    // The leading gap counts too: nine columns of 'g' make (4 + 9) x 25 = 325 ms.
    uint64_t total_ms;
  };
  const Case cases[] = {
      {'A',
       {
           "...####...",  // row 8
           "..##..##..",  // row 7
           ".##....##.",  // row 6
           "##......##",  // row 5
           "##########",  // row 4
           "##......##",  // row 3
           "##......##",  // row 2
           "..........",  // row 1
           "..........",  // row 0
       },
       350},
      {'g',
       {
           ".........",  // row 8
           ".........",  // row 7
           ".########",  // row 6
           "##.....##",  // row 5
           "##.....##",  // row 4
           "##.....##",  // row 3
           ".########",  // row 2
           ".......##",  // row 1
           "..######.",  // row 0
       },
       325},
      {'j',
       {
           ".......",  // row 8
           ".....##",  // row 7
           ".......",  // row 6
           "...####",  // row 5
           ".....##",  // row 4
           ".....##",  // row 3
           ".....##",  // row 2
           ".....##",  // row 1
           "######.",  // row 0
       },
       275},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("glyph ") + static_cast<char>(c.code));
    const Sent s = send(c.code, 1);
    const int ncols = static_cast<int>(c.drawn[0].size());
    // Column 0 begins 100 ms after the call, behind a gap of four 25 ms columns.
    const auto raster = rebuild_raster(tone_spans(s.calls), kHellSpeeds[0].usb, s.t0_ms + 100, 25, ncols);
    // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
    // the faults themselves.
    EXPECT_EQ(raster.faults, std::vector<std::string>{});
    EXPECT_EQ(raster.art(), c.drawn);
    EXPECT_EQ(s.waits_ms, glyph_waits(25, ncols));
    // This reads the live clock, not the copy in s, so it has to come before the next send clears
    // it.
    EXPECT_EQ(clock.waited_ms(), c.total_ms);
  }
}

// Every glyph at every speed setting, sideband and text mode: the raster is
// the glyph as drawn in the test's own figures (not the program's table, so a
// bit changed there shows here) on the right channels, the stop pass after each column
// stops exactly the window's rows the next column leaves dark, every lit
// column starts its tones again, and the waits add up to 4 + ncols columns.
TEST_F(SenderTones, EveryGlyphAtEverySetting) {
  for (const HellSpeed& sp : kHellSpeeds)
    for (int sideband : {1, -1})
      for (int big : {0, 1}) {
        usblsb = sideband;
        bl = big;
        const uint16_t col_ms = sp.column_ms_in(big);
        const ToneGrid& grid = sp.grid(sideband);
        for (int c = kFirstGlyphCode; c <= kLastGlyphCode; ++c) {
          SCOPED_TRACE("speed " + std::to_string(sp.speed) + (sideband == 1 ? " USB" : " LSB") +
                       (big ? " big" : " normal") + " code " + std::to_string(c));
          const letel& g = glyph_of(c);
          const std::vector<uint16_t>& figure = test_support::glyph_figure(c).columns;
          const int ncols = static_cast<int>(figure.size());
          // Bit r of a column is row r. Past the last column the answer is 0, so the stop pass
          // after the final column is expected to silence the whole window.
          auto column = [&](int k) -> unsigned { return k < ncols ? figure[static_cast<size_t>(k)] : 0u; };
          // A glyph reaching row 0 is sent on the descender window, rows 0 to 6.
          bool desc = false;
          for (const uint16_t bits : figure) desc = desc || (bits & 1u);
          // Seven channels cover nine rows, so the window slides: channel ch plays row low_row +
          // ch. Row 5 is on channel 5 in 'g', whose window starts at row 0, but on channel 3 in
          // 'A', whose window starts at row 2.
          const int low_row = desc ? 0 : 2;
          const Sent s = send(c, sp.speed);

          EXPECT_EQ(s.waits_ms, glyph_waits(col_ms, ncols));
          // Row 0's pitch is the base even for a glyph that never lights row 0.
          EXPECT_EQ(basefreq, grid.row_hz[0]);
          EXPECT_EQ(std::memcmp(&tmplet, &g, sizeof g), 0) << "tmplet holds the glyph sent";

          const auto sent = tone_spans(s.calls);
          const auto raster = rebuild_raster(sent, grid, s.t0_ms + 4 * col_ms, col_ms, ncols);
          // A faulty raster ends the whole test here, because the cell and channel checks below
          // would only repeat the same fault many times.
          ASSERT_EQ(raster.faults, std::vector<std::string>{});
          for (int k = 0; k < ncols; ++k) {
            EXPECT_EQ(raster.column_bits(k), column(k)) << "column " << k;
            for (int r = 0; r < 9; ++r) {
              if (!raster.lit(r, k)) continue;
              // 'j' reaches from row 0 up to row 7, one row more than its window holds. The dot
              // borrows channel 6, which is free because 'j' leaves row 6 dark.
              const bool dot = c == 'j' && r == 7;
              EXPECT_EQ(raster.channel[r][k], dot ? 6 : r - low_row) << "row " << r << " column " << k;
            }
          }
          // A tone held over n columns is started n times (j's dot once, in column 5).
          for (const auto& span : sent.spans) {
            // The bar of 'A' in row 4 lasts 250 ms at 25 ms a column, so ten plays are expected
            // within one unbroken span.
            const int columns = static_cast<int>((span.end_ms - span.start_ms) / col_ms);
            const bool dot = c == 'j' && span.ch == 6;
            EXPECT_EQ(span.plays, dot ? 1 : columns) << "ch " << span.ch << " from " << span.start_ms;
          }
          // The stop pass: the window's rows dark in the next column, lowest first.
          for (int k = 0; k < ncols; ++k) {
            // Only the next column decides: a channel that was already silent is stopped again if
            // its row stays dark. A blank column makes no stops at all. After column 5 of 'j', row
            // 6 is dark in column 6, yet channel 6 must be spared because it is carrying the dot.
            std::vector<int> expected_stops;
            if (column(k) != 0)
              for (int ch = 0; ch < 7; ++ch)
                if (!(column(k + 1) & (1u << (low_row + ch))) && !(c == 'j' && k == 5 && ch == 6))
                  expected_stops.push_back(ch);
            // The plays of column k + 1 are in this list as well, which is what lets the order of
            // stops and plays be checked.
            const auto boundary = s.at_column_end(k, col_ms);
            EXPECT_EQ(channels_of(boundary, false), expected_stops) << "after column " << k;
            EXPECT_TRUE(stops_before_plays(boundary)) << "after column " << k;
          }
          // The gap is one single wait, so its first instant is the only moment before column 0 at
          // which a call could fall.
          EXPECT_TRUE(s.at(s.t0_ms).empty()) << "the leading gap is silent";
        }
      }
}

// The cases that show a fault when the sender gets a detail wrong.
TEST_F(SenderTones, EdgeCases) {
  using Check = std::function<void(const Sent&)>;
  struct Case {
    const char* what;
    int code, speed, big, sideband;
    // A space is one wait of nine columns, 9 x 600 = 5400 ms at speed 4 in Big Text Mode, not nine
    // waits; an ignored code has an empty list.
    std::vector<uint16_t> waits_ms;
    // Expected for ignored codes as well, since the sender sets it on every call.
    int basefreq;
    bool touches_chip;
    // May be empty, for cases where the common checks say enough.
    Check check;
  };
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6};
  // The list before_last is expected at every boundary but the final one, where all seven channels
  // must stop whatever the glyph.
  const auto stops_at_every_boundary = [](const Sent& s, int ncols, uint16_t col,
                                          const std::vector<int>& before_last) {
    for (int k = 0; k + 1 < ncols; ++k)
      EXPECT_EQ(channels_of(s.at_column_end(k, col), false), before_last) << "after column " << k;
    EXPECT_EQ(channels_of(s.at_column_end(ncols - 1, col), false), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  };
  // Fits speed 1 in Normal Text Mode and USB only, as the 25 ms columns and the grid are fixed
  // inside.
  const auto ends_in_blank = [all](int ncols) {
    return [all, ncols](const Sent& s) {
      EXPECT_EQ(channels_of(s.at_column_end(ncols - 2, 25), false), all) << "all stop after the last lit column";
      ASSERT_FALSE(s.calls.empty());
      // With ten columns the last call falls at (4 + 9) x 25 = 325 ms, while the sender goes on
      // waiting until 350 ms.
      EXPECT_EQ(s.calls.back().t_ms, s.t0_ms + (4 + ncols - 1) * 25) << "nothing in the blank column";
      const auto raster = rebuild_raster(tone_spans(s.calls), kHellSpeeds[0].usb, s.t0_ms + 100, 25, ncols);
      EXPECT_EQ(raster.faults, std::vector<std::string>{});
      EXPECT_EQ(raster.column_bits(ncols - 1), 0);
    };
  };
  const auto one_span = [](int ch, int freq, uint64_t from_ms, uint64_t to_ms) {
    // Captured by value, because the parameters are gone by the time the check runs.
    return [=](const Sent& s) {
      const auto sent = tone_spans(s.calls);
      EXPECT_EQ(sent.faults, std::vector<std::string>{});
      // Guards the accesses to spans[0]. It leaves only this lambda, so a caller's later checks
      // still run.
      ASSERT_EQ(sent.spans.size(), 1u);
      EXPECT_EQ(sent.spans[0].ch, ch);
      EXPECT_EQ(sent.spans[0].freq, freq);
      EXPECT_EQ(sent.spans[0].start_ms, s.t0_ms + from_ms);
      EXPECT_EQ(sent.spans[0].end_ms, s.t0_ms + to_ms);
    };
  };
  // Looks at one pitch only: some span must have it, and none may have it on another channel.
  // Other tones of the glyph are ignored.
  const auto has_span = [](int ch, int freq) {
    return [=](const Sent& s) {
      bool found = false;
      for (const auto& span : tone_spans(s.calls).spans) {
        if (span.freq == freq) {
          EXPECT_EQ(span.ch, ch) << freq << " Hz";
        }
        found = found || (span.freq == freq && span.ch == ch);
      }
      EXPECT_TRUE(found) << freq << " Hz on ch " << ch;
    };
  };
  // An empty function tests as false, so the loop below skips it.
  const Check none;

  const Case cases[] = {
      {"full block: every channel started in every column, stopped once after column 9", 127, 1, 0, 1,
       glyph_waits(25, 10), 900, true,
       [&](const Sent& s) {
         for (int k = 0; k < 10; ++k) {
           EXPECT_EQ(channels_of(s.at_column_start(k, 25), true), all) << "column " << k;
           // Rows 2 to 8 at 40 Hz a row above 900 Hz: row 2 is 900 + 2 x 40 = 980.
           EXPECT_EQ(freqs_of(s.at_column_start(k, 25)),
                     (std::vector<int>{980, 1020, 1060, 1100, 1140, 1180, 1220}));
         }
         stops_at_every_boundary(s, 10, 25, {});
       }},
      {"'-': channel 3 unbroken, the others stopped after every column", '-', 1, 0, 1,
       glyph_waits(25, 10), 900, true,
       [&](const Sent& s) {
         // Channel 3 is row 5 in the upper window, 900 + 5 x 40 = 1100 Hz, held for all ten
         // columns.
         one_span(3, 1100, 100, 350)(s);
         stops_at_every_boundary(s, 10, 25, {0, 1, 2, 4, 5, 6});
       }},
      {"double quote: blank columns 2 and 3 silent, column 4 starts anew", '"', 1, 0, 1,
       glyph_waits(25, 6), 900, true,
       [&](const Sent& s) {
         // Column 2 is blank, so the stop pass after column 1 finds every row dark next.
         EXPECT_EQ(channels_of(s.at_column_end(1, 25), false), all);
         EXPECT_TRUE(s.at_column_end(2, 25).empty()) << "a blank column has no passes";
         // This instant is also the end of blank column 3, which makes no stop pass of its own.
         EXPECT_EQ(channels_of(s.at_column_start(4, 25), false), std::vector<int>{});
         EXPECT_EQ(channels_of(s.at_column_start(4, 25), true), (std::vector<int>{4, 5, 6}));
         const auto sent = tone_spans(s.calls);
         EXPECT_EQ(sent.spans.size(), 6u) << "rows 6 to 8 twice, cut by the blank columns";
         const auto raster = rebuild_raster(sent, kHellSpeeds[0].usb, s.t0_ms + 100, 25, 6);
         EXPECT_EQ(raster.art()[0], "##..##");
       }},
      {"'5' ends in a blank column", '5', 1, 0, 1, glyph_waits(25, 10), 900, true, ends_in_blank(10)},
      {"'B' ends in a blank column", 'B', 1, 0, 1, glyph_waits(25, 10), 900, true, ends_in_blank(10)},
      {"'S' ends in a blank column", 'S', 1, 0, 1, glyph_waits(25, 10), 900, true, ends_in_blank(10)},
      {"'h' ends in a blank column", 'h', 1, 0, 1, glyph_waits(25, 9), 900, true, ends_in_blank(9)},
      {"'m', 16 column times; the stop after column 11 reads el[12]", 'm', 1, 0, 1, glyph_waits(25, 12), 900,
       true,
       [&](const Sent& s) {
         EXPECT_EQ(channels_of(s.at_column_end(11, 25), false), all);
         EXPECT_EQ(s.calls.back().t_ms, s.t0_ms + 400);
       }},
      {"'_': channel 0 at basefreq", '_', 1, 0, 1, glyph_waits(25, 10), 900, true, one_span(0, 900, 100, 350)},
      {"'_' in LSB Mode: row 0 is 1260 Hz", '_', 1, 0, -1, glyph_waits(25, 10), 1260, true,
       one_span(0, 1260, 100, 350)},
      {"'T' in LSB Mode: row 8 is 940 Hz on channel 6", 'T', 1, 0, -1, glyph_waits(25, 10), 1260, true,
       has_span(6, 940)},
      {"row 5 of 'g' is 1100 Hz on channel 5", 'g', 1, 0, 1, glyph_waits(25, 9), 900, true, has_span(5, 1100)},
      {"row 5 of 'A' is 1100 Hz on channel 3", 'A', 1, 0, 1, glyph_waits(25, 10), 900, true, has_span(3, 1100)},
      {"j's dot on channel 6 at the row-7 pitch through columns 5 and 6", 'j', 1, 0, 1, glyph_waits(25, 7), 900,
       true,
       [&](const Sent& s) {
         EXPECT_TRUE(s.at(s.t0_ms).empty());
         // The 1180 Hz dot leads column 5 and is missing from column 6, where it sounds on without
         // a new start.
         const std::vector<std::vector<int>> heard = {
             {900}, {900}, {900}, {900, 1100}, {900, 1100},
             {1180, 900, 940, 980, 1020, 1060, 1100}, {940, 980, 1020, 1060, 1100}};
         for (int k = 0; k < 7; ++k) EXPECT_EQ(freqs_of(s.at_column_start(k, 25)), heard[k]) << "column " << k;
         EXPECT_EQ(s.at_column_start(5, 25)[0].ch, 6) << "the dot starts before the row tests";
         EXPECT_EQ(channels_of(s.at_column_end(5, 25), false), (std::vector<int>{0})) << "the dot runs on";
         EXPECT_EQ(channels_of(s.at_column_end(6, 25), false), all);
         // Without this flag the loop would pass even if channel 6 had never sounded.
         bool dot = false;
         for (const auto& span : tone_spans(s.calls).spans) {
           if (span.ch != 6) continue;
           EXPECT_EQ(span.freq, 1180);
           // Column 5 starts at (4 + 5) x 25 = 225 ms and column 6 ends at (4 + 7) x 25 = 275 ms.
           EXPECT_EQ(span.start_ms, s.t0_ms + 225);
           EXPECT_EQ(span.end_ms, s.t0_ms + 275);
           dot = true;
         }
         EXPECT_TRUE(dot);
       }},
      {"Big Text Mode doubles the column time, same grid", 'A', 1, 1, 1, glyph_waits(50, 10), 900, true,
       [&](const Sent& s) {
         const auto raster = rebuild_raster(tone_spans(s.calls), kHellSpeeds[0].usb, s.t0_ms + 200, 50, 10);
         EXPECT_EQ(raster.faults, std::vector<std::string>{});
         // Bits 8 and 4: the top stroke and the bar of 'A', the only rows lit in column 4.
         EXPECT_EQ(raster.column_bits(4), 0x110);
       }},
      {"space: 9 column times, no tone", ' ', 1, 0, 1, {225}, 900, false, none},
      {"space at speed 4 in Big Text Mode: 5400 ms", ' ', 4, 1, 1, {5400}, 900, false, none},
      {"space in LSB Mode sets basefreq too", ' ', 3, 0, -1, {1350}, 990, false, none},
      {"idle code: one column time", 255, 1, 0, 1, {25}, 900, false, none},
      {"idle code at speed 3 in Big Text Mode", 255, 3, 1, 1, {300}, 900, false, none},
      {"code 0 ignored", 0, 1, 0, 1, {}, 900, false, none},
      {"code 31 ignored", 31, 2, 0, -1, {}, 1080, false, none},
      {"buffer byte 255 arrives as -1: ignored", -1, 1, 0, 1, {}, 900, false, none},
      {"buffer byte 128 arrives as -128: ignored", -128, 4, 1, -1, {}, 945, false, none},
      {"code 128 ignored", 128, 1, 0, 1, {}, 900, false, none},
      {"code 254 ignored", 254, 1, 0, 1, {}, 900, false, none},
      {"code 256 ignored", 256, 1, 0, -1, {}, 1260, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bl = c.big;
    usblsb = c.sideband;
    // No real pitch, so a value left by the case before cannot pass for one set by this call.
    basefreq = -1;
    const Sent s = send(c.code, c.speed);
    EXPECT_EQ(s.waits_ms, c.waits_ms);
    EXPECT_EQ(basefreq, c.basefreq) << "set on every call, before the code is looked at";
    if (c.touches_chip) {
      EXPECT_GT(s.port_accesses, 0u);
      EXPECT_EQ(tone_spans(s.calls).faults, std::vector<std::string>{});
    } else {
      EXPECT_EQ(s.port_accesses, 0u);
      EXPECT_TRUE(s.calls.empty());
    }
    if (c.check) c.check(s);
  }
}

// The modes are read afresh for every character: a change between two calls
// shows in the next one, and nothing carries over.
TEST_F(SenderTones, ModeChangesTakeEffectWithTheNextCharacter) {
  struct Step {
    int speed, big, sideband;
    uint16_t column_ms;
    int row2_hz;  // 'L' lights rows 2 to 8 in column 0, row 2 alone later
  };
  // From the first step to the second only the sideband changes, and row 2 moves from 980 to 1260
  // - 2 x 40 = 1180 Hz. The third doubles the column time and leaves the pitch alone.
  const Step steps[] = {
      {1, 0, 1, 25, 980}, {1, 0, -1, 25, 1180}, {1, 1, -1, 50, 1180}, {4, 1, 1, 600, 910}, {2, 0, 1, 50, 940},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE("speed " + std::to_string(st.speed) + " bl " + std::to_string(st.big) + " usblsb " +
                 std::to_string(st.sideband));
    bl = st.big;
    usblsb = st.sideband;
    const Sent s = send('L', st.speed);
    EXPECT_EQ(s.waits_ms, glyph_waits(st.column_ms, 10));
    // Column 9 lights row 2 alone, so exactly one pitch is expected and it shows which grid was
    // used.
    EXPECT_EQ(freqs_of(s.at_column_start(9, st.column_ms)), std::vector<int>{st.row2_hz});
  }
}

}  // namespace
