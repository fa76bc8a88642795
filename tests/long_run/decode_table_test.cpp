// The decoder's figures as a test, for the long runs: our own sender's text
// of 204 characters with every glyph, in all sixteen settings, through the
// radio path at the SNR of the figures (tones a third of a spacing off the
// grid drifting 1 Hz a minute, the sender's clock 0.2 % off, the SSB filter,
// 44.1 kHz), decoded within 1 % CER with the setting given and with --auto.
#include <gtest/gtest.h>

#include <string>

#include "support/decode_figures.h"
#include "support/decode_run.h"

namespace {

using receive::RxSetting;

class DecodeFigures : public ::testing::TestWithParam<RxSetting> {};

TEST_P(DecodeFigures, OnePercentAtTheFiguresSnr) {
  const RxSetting s = GetParam();
  const std::string text = test_support::figures_text();
  const auto seed = static_cast<uint32_t>(100 + s.speed * 4 + s.lsb * 2 + s.big);
  const test_support::RadioPath path = test_support::figures_path(s, test_support::figures_snr_db(s.speed), seed, !s.lsb);
  const auto audio = test_support::through_radio(test_support::render_send(text, s.speed, s.lsb, s.big), path);
  const auto given = test_support::decode_samples(audio, path.rate_hz, s);
  EXPECT_LE(test_support::char_error_rate(text, given.text()), 0.01) << given.text();
  const auto found = test_support::decode_samples(audio, path.rate_hz);
  ASSERT_FALSE(found.chars.empty());
  EXPECT_EQ(found.chars.front().setting.name(), s.name());
  EXPECT_LE(test_support::char_error_rate(text, found.text()), 0.01) << found.text();
}

INSTANTIATE_TEST_SUITE_P(All16, DecodeFigures, ::testing::ValuesIn(receive::all_settings()), [](const auto& row) {
  const RxSetting& s = row.param;
  return "speed" + std::to_string(s.speed) + (s.lsb ? "Lsb" : "Usb") + (s.big ? "Big" : "");
});

}  // namespace
