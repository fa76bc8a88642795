// The decoder's picture of the glyphs: what it believes the sender keys, and
// what it hears from the chip's own audio, against the sender's tone calls
// and against the glyph figures (not the program's table, so that a glyph
// changed in the table by one bit shows here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm/fm_driver.h"
#include "mthell/mthell_send.h"
#include "receive/decode/decoder_glyphs.h"
#include "state/modes.h"
#include "support/decode_run.h"
#include "support/glyph_figures.h"
#include "support/hell_grid.h"
#include "support/radio_path.h"
#include "support/recording_port.h"
#include "support/tone_recorder.h"
#include "support/virtual_clock.h"

namespace {

using receive::RxSetting;
using receive::glyph_keyings;
using receive::GlyphKeying;

const GlyphKeying& keying(int code) { return glyph_keyings()[static_cast<size_t>(code - kFirstGlyphCode)]; }

std::string bits(uint16_t b) {
  std::string s;
  for (int r = 8; r >= 0; --r) s += (b >> r) & 1 ? '#' : '.';
  return s;
}

// Every glyph as the sender keys it at speed setting 3: the tone calls
// rebuilt into rows by columns, with the channel of every lit cell, are
// what the decoder's keying says.
TEST(DecoderGlyphs, KeyingIsWhatTheSenderKeys) {
  test_support::VirtualClock clock;
  test_support::ScopedDelay scoped_delay{&clock};
  test_support::RecordingPort port;
  test_support::ScopedPorts scoped_ports{&port};
  test_support::ToneRecorder tones;
  test_support::ScopedToneObserver scoped_tones{&tones};
  fm_clear_shadows();
  fm_set_tones(2);
  bl = 0;
  usblsb = 1;
  const test_support::HellSpeed& s3 = test_support::hell_speed(3);
  for (int code = kFirstGlyphCode; code <= kLastGlyphCode; ++code) {
    tones.clear();
    const uint64_t t0 = clock.elapsed_ms();
    mthellsend(code, 3);
    const GlyphKeying& k = keying(code);
    const auto raster = test_support::rebuild_raster(test_support::tone_spans(tones.calls), s3.usb,
                                                     t0 + 4 * s3.column_ms, s3.column_ms, k.ncols);
    ASSERT_TRUE(raster.faults.empty()) << static_cast<char>(code) << ": " << raster.faults.front();
    for (int col = 0; col < k.ncols; ++col) {
      EXPECT_EQ(bits(raster.column_bits(col)), bits(k.rows[static_cast<size_t>(col)]))
          << "'" << static_cast<char>(code) << "' column " << col;
      for (int r = 0; r < kToneRows; ++r) {
        if (!raster.lit(r, col)) continue;
        EXPECT_EQ(raster.channel[static_cast<size_t>(r)][static_cast<size_t>(col)],
                  k.channel[static_cast<size_t>(col)][static_cast<size_t>(r)])
            << "'" << static_cast<char>(code) << "' column " << col << " row " << r;
      }
    }
  }
  fm_clear_shadows();
}

// All 95 glyphs sent at speed setting 3 (every stroke at full level), as
// another station receives them without noise: each comes back as itself,
// every cell is heard as the figures draw it, and the decoder's model of the
// glyph leaves no cell unexplained (a glyph whose model differs by one cell
// from what was sent shows as a cell off).
TEST(DecoderGlyphs, EveryGlyphIsHeardAsTheFiguresDrawIt) {
  std::string text;
  for (int code = kFirstGlyphCode; code <= kLastGlyphCode; ++code) text += static_cast<char>(code);
  const RxSetting setting{3, false, false};
  test_support::RadioPath path;
  path.rate_hz = 8000;
  const auto audio = test_support::through_radio(test_support::render_send(text, 3, false, false), path);
  const auto decoded = test_support::decode_samples(audio, path.rate_hz, setting);
  ASSERT_EQ(decoded.text(), text);
  const auto glyphs = decoded.glyphs();
  ASSERT_EQ(glyphs.size(), text.size());
  for (const receive::DecodedChar& c : glyphs) {
    const int code = static_cast<unsigned char>(c.c);
    const auto& figure = test_support::glyph_figure(code).columns;
    ASSERT_EQ(c.heard.size(), figure.size()) << "'" << c.c << "'";
    for (size_t col = 0; col < figure.size(); ++col)
      EXPECT_EQ(bits(c.heard[col]), bits(figure[col])) << "'" << c.c << "' column " << col;
    EXPECT_EQ(c.cells_off, 0) << "'" << c.c << "'";
    EXPECT_GT(c.confidence, 0.99) << "'" << c.c << "'";
  }
}

}  // namespace
