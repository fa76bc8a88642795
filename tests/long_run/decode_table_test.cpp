// The decoder's figures as a test, for the long runs: our own sender's text
// of 203 characters with every glyph, in all sixteen settings, through the
// radio path at the SNR of the figures (tones a third of a spacing off the
// grid drifting 1 Hz a minute, the sender's clock 0.2 % off, the SSB filter,
// 44.1 kHz), decoded within 1 % CER with the setting given and with --auto.
#include <gtest/gtest.h>

#include <string>

#include "support/decode_run.h"
#include "support/radio_path.h"

namespace {

using receive::DecodeSetting;

std::string figures_text() {
  std::string s = "The quick brown fox jumps over the lazy dog. ";
  for (int c = 33; c <= 127; ++c) {
    s += static_cast<char>(c);
    if ((c - 32) % 10 == 0) s += ' ';
  }
  return s + " Sphinx of black quartz, judge my vow! 73 de DL1ABC/P k";
}

class DecodeFigures : public ::testing::TestWithParam<DecodeSetting> {};

TEST_P(DecodeFigures, OnePercentAtTheFiguresSnr) {
  const DecodeSetting s = GetParam();
  const std::string text = figures_text();
  test_support::RadioPath path;
  path.offset_hz = 0.33 * s.spacing_hz();
  path.drift_hz_per_min = 1.0;
  path.clock_error = s.lsb ? -0.002 : 0.002;
  path.snr_db = s.speed == 1 ? 16.0 : s.speed == 2 ? 6.0 : 1.0;
  path.rate_hz = 44100;
  path.seed = static_cast<uint32_t>(100 + s.speed * 4 + s.lsb * 2 + s.big);
  const auto audio = test_support::through_radio(test_support::render_send(text, s.speed, s.lsb, s.big), path);
  const auto given = test_support::decode_samples(audio, path.rate_hz, s);
  EXPECT_LE(test_support::char_error_rate(text, given.text()), 0.01) << given.text();
  const auto found = test_support::decode_samples(audio, path.rate_hz);
  ASSERT_FALSE(found.chars.empty());
  EXPECT_EQ(found.chars.front().setting.name(), s.name());
  EXPECT_LE(test_support::char_error_rate(text, found.text()), 0.01) << found.text();
}

INSTANTIATE_TEST_SUITE_P(All16, DecodeFigures, ::testing::ValuesIn(receive::all_settings()), [](const auto& info) {
  const DecodeSetting& s = info.param;
  return "speed" + std::to_string(s.speed) + (s.lsb ? "Lsb" : "Usb") + (s.big ? "Big" : "");
});

}  // namespace
