// Centring the band on a reply: the offset found for text sent off our grid,
// at every setting and far up or down the audio band, and none in noise.
#include <gtest/gtest.h>

#include <string_view>

#include "mthell/glyphs.h"
#include "platform/keyboard.h"
#include "receive/tape/band_search.h"
#include "receive/tape/tape.h"
#include "tape_signal.h"

namespace {

using receive::RxSetting;
using tape_test::Tone;

// Text keyed as the sender keys it (a leading gap of four columns, a space
// of nine), each lit row a steady tone, with the whole grid moved by offset_hz.
std::vector<Tone> keyed(std::string_view text, const RxSetting& s, double offset_hz, double& seconds) {
  std::vector<Tone> tones;
  const double t = s.column_ms() / 1000;
  double at = 0;
  for (const char ch : text) {
    if (ch == ' ') {
      at += 9 * t;
      continue;
    }
    const letel& g = lets[ch - kFirstGlyphCode];
    at += 4 * t;
    for (int k = 0; k < g.ncols; ++k, at += t)
      for (int r = 0; r < kToneRows; ++r)
        if (g.el[k] >> r & 1) tones.push_back({s.row_hz(r) + offset_hz, at, at + t});
  }
  seconds = at + t;
  return tones;
}

TEST(BandSearch, FindsTheReplyOffTheGridAtEverySetting) {
  for (const RxSetting& s : tape_test::all_settings()) {
    for (const double spacings : {-23.4, 0.3, 41.7}) {
      const double offset = spacings * s.spacing_hz();
      if (s.lowest_hz() + offset < receive::kSearchLowestHz || s.highest_hz() + offset > receive::kSearchHighestHz)
        continue;
      double seconds = 0;
      const auto tones = keyed("HELLO WORLD", s, offset, seconds);
      const double took = std::min(seconds, 1.0 * receive::Tape::kSearchSeconds);
      // The last seconds, as the tape keeps them, with noise 10 dB under a tone.
      auto audio = tape_test::render(tones, seconds, 4000 / std::sqrt(2.0) / 3.16);
      audio.erase(audio.begin(), audio.end() - static_cast<ptrdiff_t>(took * receive::kTapeRateHz));
      const auto found = receive::find_band_offset(audio, s);
      ASSERT_TRUE(found.has_value()) << s.name() << " at " << offset << " Hz";
      EXPECT_NEAR(*found, offset, s.spacing_hz() / 10 + 1e-9) << s.name();
    }
  }
}

TEST(BandSearch, NothingToFindInNoiseOrOutsideTheBand) {
  RxSetting s;
  EXPECT_FALSE(receive::find_band_offset(tape_test::render({}, 8, 3000), s).has_value());
  EXPECT_FALSE(receive::find_band_offset({}, s).has_value());
  // A reply above 3000 Hz is not searched for.
  double seconds = 0;
  const auto high = tape_test::render(keyed("HI", s, 2300, seconds), 4, 300);
  const auto found = receive::find_band_offset(high, s);
  if (found) {
    EXPECT_LT(*found + s.highest_hz(), receive::kSearchHighestHz);
  }
}

// Home on the tape: the band moves onto the reply, and the top line says so.
TEST(BandSearch, HomeCentresTheTape) {
  RxSetting s;
  s.speed = 3;
  double seconds = 0;
  const double offset = 2.4 * s.spacing_hz();
  const auto tones = keyed("CQ DE G4ABC", s, offset, seconds);
  const auto audio = tape_test::render(tones, seconds, 500);
  receive::Tape tape(s);
  tape.fit(80, 25, platform::TerminalStyle{});
  tape.write(audio);
  EXPECT_TRUE(tape.handle_key(platform::key::kHome));
  EXPECT_NEAR(tape.setting().offset_hz, offset, s.spacing_hz() / 10 + 1e-9);
  std::string top;
  for (int c = 0; c < 80; ++c) top += static_cast<char>(tape.cells().at(c, 0).ch);
  EXPECT_NE(top.find("Centred"), std::string::npos) << top;
}

}  // namespace
