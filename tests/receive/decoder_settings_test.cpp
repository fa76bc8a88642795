// Our own transmission in every setting, as another station receives it
// (tones a third of a spacing off the grid and drifting, the sender's clock
// 0.2 % off, the SSB filter, a resampled path, some noise), decoded with the
// setting given and with --auto; short texts sent clean, found by --auto;
// and the setting mistaken on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/opl2/chip_rate.h"
#include "receive/rx_setting.h"
#include "support/decode_run.h"
#include "support/hell_grid.h"
#include "support/radio_path.h"

namespace {

using receive::RxSetting;

// The SNR of the figures (one tone against the noise in 2500 Hz) per speed
// setting, with a margin: these tests are about getting it right, the
// benchmark measures how far down it goes.
double test_snr_db(int speed) { return (speed == 1 ? 16.0 : speed == 2 ? 6.0 : 1.0) + 4.0; }

// A pangram at the quick settings; a shorter one where a character takes seconds.
std::string text_for(int speed) {
  return speed <= 2 ? "Big fjords vex quick waltz nymph? 73" : "vex quick waltz 73";
}

struct Received {
  RxSetting setting;
  std::string text;
  test_support::RadioPath path;
  std::vector<int16_t> audio;
};

Received receive_at(const RxSetting& s, double snr_db) {
  Received r;
  r.setting = s;
  r.text = text_for(s.speed);
  r.path.offset_hz = 0.33 * s.spacing_hz();
  r.path.drift_hz_per_min = 1.0;
  r.path.clock_error = s.lsb ? -0.002 : 0.002;
  r.path.rate_hz = s.big ? 8000 : 44100;
  r.path.snr_db = snr_db;
  r.path.seed = static_cast<uint32_t>(s.speed * 4 + s.lsb * 2 + s.big);
  r.audio = test_support::through_radio(test_support::render_send(r.text, s.speed, s.lsb, s.big), r.path);
  return r;
}

class EverySetting : public ::testing::TestWithParam<RxSetting> {};

// Read with the setting given: the text, the column time and the tone
// offset as they were sent; and read with --auto: the setting itself.
TEST_P(EverySetting, DecodesThroughTheRadioPathAndAutoFindsTheSetting) {
  const RxSetting s = GetParam();
  const Received r = receive_at(s, test_snr_db(s.speed));
  const auto decoded = test_support::decode_samples(r.audio, r.path.rate_hz, s);
  EXPECT_LE(test_support::char_error_rate(r.text, decoded.text()), 0.01) << decoded.text();
  const auto glyphs = decoded.glyphs();
  ASSERT_FALSE(glyphs.empty());
  // The column time as the sender's clock makes it, the nominal one off by 0.2 %.
  const double nominal_ms = test_support::hell_speed(s.speed).column_ms_in(s.big);
  EXPECT_NEAR(glyphs.back().column_ms, nominal_ms / (1.0 + r.path.clock_error), nominal_ms * 0.001);
  // The offset: the path's, its drift so far, and the clock's share of the pitch.
  const double pitch_hz = s.row_pitch_hz(4);
  const double expected = r.path.offset_hz + r.path.drift_hz_per_min * glyphs.back().time_s / 60.0 +
                          pitch_hz * r.path.clock_error;
  EXPECT_NEAR(glyphs.back().offset_hz, expected, std::max(0.3, 0.1 * s.spacing_hz()));
  for (const auto& c : decoded.chars) EXPECT_EQ(c.setting, s);
  const auto found = test_support::decode_samples(r.audio, r.path.rate_hz);
  ASSERT_FALSE(found.chars.empty());
  for (const auto& c : found.chars) ASSERT_EQ(c.setting.name(), s.name());
  EXPECT_LE(test_support::char_error_rate(r.text, found.text()), 0.01) << found.text();
}

INSTANTIATE_TEST_SUITE_P(All16, EverySetting, ::testing::ValuesIn(receive::all_settings()),
                         [](const auto& row) {
                           const RxSetting& s = row.param;
                           return "speed" + std::to_string(s.speed) + (s.lsb ? "Lsb" : "Usb") + (s.big ? "Big" : "");
                         });

class CleanShortText : public ::testing::TestWithParam<RxSetting> {};

// A few characters sent clean and on the grid, as `send --wav` writes them
// (48 kHz): --auto takes them in their own setting and reads them. Here a
// grid a tone spacing off turned over fits the other sideband's rows, and a
// Big Text Mode column fits two Normal ones, so only the glyphs that are not
// the same either way up or in either column time can tell.
TEST_P(CleanShortText, AutoFindsTheSettingAndReadsIt) {
  const RxSetting s = GetParam();
  for (const std::string text : {"CQ", "CQ CQ DE G4ABC", "TEST DE G4ABC"}) {
    const auto chip = test_support::render_send(text, s.speed, s.lsb, s.big);
    const auto audio = test_support::detail::resample(chip, opl2::kSampleRateHz, 48000);
    const auto found = test_support::decode_samples(audio, 48000);
    EXPECT_EQ(found.text(), text) << s.name();
    for (const auto& c : found.chars) EXPECT_EQ(c.setting.name(), s.name()) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(All16, CleanShortText, ::testing::ValuesIn(receive::all_settings()),
                         [](const auto& row) {
                           const RxSetting& s = row.param;
                           return "speed" + std::to_string(s.speed) + (s.lsb ? "Lsb" : "Usb") + (s.big ? "Big" : "");
                         });

// The decoder's grids and column times are the figures.
TEST(RxSettingFigures, GridsAndColumnTimes) {
  for (const RxSetting& s : receive::all_settings()) {
    const test_support::HellSpeed& f = test_support::hell_speed(s.speed);
    EXPECT_DOUBLE_EQ(s.column_ms(), f.column_ms_in(s.big)) << s.name();
    for (int r = 0; r < kToneRows; ++r)
      EXPECT_EQ(s.row_request_hz(r), f.grid(s.lsb ? -1 : 1).row_hz[static_cast<size_t>(r)]) << s.name() << " row " << r;
  }
}

// A setting taken for another reads nothing like the text: the sideband
// turned over, and Big Text Mode's column time for Normal and back.
TEST(MistakenSetting, ReadsNothingLikeTheText) {
  struct Case {
    RxSetting sent, assumed;
  };
  const Case cases[] = {
      {{2, false, false}, {2, true, false}},
      {{3, true, false}, {3, false, false}},
      {{2, false, false}, {2, false, true}},
      {{1, false, true}, {1, false, false}},
  };
  for (const Case& c : cases) {
    const Received r = receive_at(c.sent, INFINITY);
    const auto right = test_support::decode_samples(r.audio, r.path.rate_hz, c.sent);
    EXPECT_EQ(right.text(), r.text) << c.sent.name();
    const auto wrong = test_support::decode_samples(r.audio, r.path.rate_hz, c.assumed);
    EXPECT_GT(test_support::char_error_rate(r.text, wrong.text()), 0.5)
        << c.sent.name() << " read as " << c.assumed.name() << ": " << wrong.text();
  }
}

}  // namespace
