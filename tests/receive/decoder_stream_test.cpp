// The decoder as a stream: a line per transmission, text as it comes, and
// nothing made up from noise or silence.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/decode_run.h"
#include "support/radio_path.h"

namespace {

using receive::RxSetting;

std::vector<int16_t> silence_ms(int ms) {
  return std::vector<int16_t>(static_cast<size_t>(ms) * opl2::kSampleRateHz / 1000, 0);
}

void append(std::vector<int16_t>& to, const std::vector<int16_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

test_support::RadioPath noisy(double snr_db) {
  test_support::RadioPath path;
  path.offset_hz = 3.0;
  path.snr_db = snr_db;
  path.rate_hz = 8000;
  return path;
}

// Two replies 6 s apart are two lines; with --auto each is read in its own
// setting.
TEST(DecoderStream, EachTransmissionIsALineInItsOwnSetting) {
  std::vector<int16_t> chip = test_support::render_send("CQ CQ", 2, false, false, 1000, 0);
  append(chip, silence_ms(6000));
  append(chip, test_support::render_send("DE DL1ABC", 3, true, false, 0, 1000));
  const auto audio = test_support::through_radio(chip, noisy(12.0));
  const auto decoded = test_support::decode_samples(audio, 8000);
  ASSERT_EQ(decoded.lines, (std::vector<std::string>{"CQ CQ", "DE DL1ABC"}));
  EXPECT_EQ(decoded.chars.front().setting, (RxSetting{2, false, false}));
  EXPECT_EQ(decoded.chars.back().setting, (RxSetting{3, true, false}));
}

// At speed setting 4 in Big Text Mode a space leaves 7.8 s without signal
// between two glyphs: still one line.
TEST(DecoderStream, ASpaceAtTheSlowestSettingDoesNotEndTheLine) {
  const auto audio = test_support::through_radio(test_support::render_send("A B", 4, false, true), noisy(12.0));
  const auto decoded = test_support::decode_samples(audio, 8000, RxSetting{4, false, true});
  EXPECT_EQ(decoded.lines, (std::vector<std::string>{"A B"}));
}

// Pushed a twentieth of a second at a time, each character comes out within
// a few seconds of its own time, long before the input ends.
TEST(DecoderStream, CharactersComeOutAsTheyArrive) {
  const std::string text = "CQ CQ CQ DE DL1ABC DL1ABC K";
  const auto audio = test_support::through_radio(test_support::render_send(text, 1, false, false), noisy(20.0));
  receive::DecoderConfig config;
  config.input_rate_hz = 8000;
  config.setting = RxSetting{1, false, false};
  receive::Decoder d(config);
  std::string got;
  double worst_delay_s = 0.0;
  const size_t piece = 400;
  for (size_t at = 0; at < audio.size(); at += piece) {
    d.push(std::span<const int16_t>(audio).subspan(at, std::min(piece, audio.size() - at)));
    const double now_s = static_cast<double>(at + piece) / config.input_rate_hz;
    for (const auto& e : d.take_events()) {
      if (e.kind != receive::DecodeEvent::Kind::kChar) continue;
      got += e.ch.c;
      worst_delay_s = std::max(worst_delay_s, now_s - e.ch.time_s);
    }
  }
  d.finish();
  for (const auto& e : d.take_events())
    if (e.kind == receive::DecodeEvent::Kind::kChar) got += e.ch.c;
  EXPECT_EQ(got, text);
  EXPECT_LT(worst_delay_s, 5.0);
}

// Noise alone, at the level of a reply at 1 dB, and digital silence: no text.
TEST(DecoderStream, NoiseAndSilenceMakeNoText) {
  test_support::RadioPath path = noisy(1.0);
  const auto noise = test_support::through_radio(silence_ms(60000), path);
  EXPECT_TRUE(test_support::decode_samples(noise, 8000).chars.empty());
  EXPECT_TRUE(test_support::decode_samples(noise, 8000, RxSetting{3, false, false}).chars.empty());
  const std::vector<int16_t> zeros(8000 * 20, 0);
  EXPECT_TRUE(test_support::decode_samples(zeros, 8000).chars.empty());
  EXPECT_TRUE(test_support::decode_samples(std::vector<int16_t>{}, 8000).chars.empty());
}

// Per character: when its first column began, and how sure the decision was.
TEST(DecoderStream, CharactersCarryTheirTimeAndHowSure) {
  const RxSetting s{2, false, false};
  test_support::RadioPath path;
  path.rate_hz = 8000;
  const auto audio = test_support::through_radio(test_support::render_send("HI", 2, false, false, 1000), path);
  const auto decoded = test_support::decode_samples(audio, 8000, s);
  ASSERT_EQ(decoded.text(), "HI");
  // H's first column follows 1 s of silence and its four-column leading gap;
  // I follows H's ten columns and its own gap.
  EXPECT_NEAR(decoded.chars[0].time_s, 1.0 + 4 * 0.050, 0.010);
  EXPECT_NEAR(decoded.chars[1].time_s, 1.0 + 18 * 0.050, 0.010);
  for (const auto& c : decoded.chars) {
    EXPECT_GT(c.confidence, 0.99);
    EXPECT_NEAR(c.offset_hz, 0.0, 1.0);
    EXPECT_NEAR(c.column_ms, 50.0, 0.5);
  }
}

// A reply far off the grid is read where the search is centred on it; a
// search that does not reach it cannot read it (it reads its rows shifted).
TEST(DecoderStream, TheOffsetSearchCanBeCentredOffTheGrid) {
  test_support::RadioPath path = noisy(12.0);
  path.offset_hz = 63.0;
  const auto audio = test_support::through_radio(test_support::render_send("QSY", 2, false, false), path);
  receive::DecoderConfig config;
  config.input_rate_hz = 8000;
  config.setting = RxSetting{2, false, false};
  config.offset_centre_hz = 60.0;
  config.offset_range_hz = 10.0;
  const auto tuned = test_support::decode_with(audio, config);
  for (const auto& c : tuned.chars) EXPECT_NEAR(c.offset_hz, 63.0, 1.0);
  EXPECT_EQ(tuned.text(), "QSY");
  EXPECT_NE(test_support::decode_samples(audio, 8000, RxSetting{2, false, false}).text(), "QSY");
}

// A second reply more than 5 s after the first, ending as the input ends
// (no silence after it), is its own line, read in the right setting, both
// when the setting is given and when it is found (wherever the listening
// frames happen to fall on its start).
TEST(DecoderStream, AShortReplyAtTheEndOfTheInputIsRead) {
  const struct {
    int speed;
    int gap_ms;
  } cases[] = {{1, 6500}, {1, 7300}, {2, 7000}};
  for (const auto& k : cases) {
    const RxSetting s{k.speed, false, false};
    std::vector<int16_t> chip = test_support::render_send("AB", s.speed, false, false, 0, 0);
    append(chip, silence_ms(k.gap_ms));
    append(chip, test_support::render_send("CD", s.speed, false, false, 0, 0));
    test_support::RadioPath path;
    path.rate_hz = 48000;
    const auto audio = test_support::through_radio(chip, path);
    for (const bool given : {true, false}) {
      const std::string what = s.name() + " after " + std::to_string(k.gap_ms) + " ms" + (given ? "" : " --auto");
      const auto decoded = test_support::decode_samples(audio, 48000, given ? std::optional(s) : std::nullopt);
      EXPECT_EQ(decoded.lines, (std::vector<std::string>{"AB", "CD"})) << what;
      for (const auto& c : decoded.chars) EXPECT_EQ(c.setting, s) << what;
    }
  }
}

// A reply 50 Hz off the grid at speed setting 1 (a tone spacing and a
// quarter): a search that reaches it reads it, in its own setting when it is
// found; one that does not reach it reads it a row off, and prints nothing
// rather than glyphs that do not fit.
TEST(DecoderStream, AReplyOutsideTheSearchIsNotReadARowOff) {
  const RxSetting s{1, false, false};
  test_support::RadioPath path;
  path.offset_hz = 50.0;
  path.rate_hz = 8000;
  const auto audio = test_support::through_radio(test_support::render_send("CQ CQ DE DL1ABC", 1, false, false), path);
  const struct {
    bool given;
    double range_hz;
    const char* text;
  } cases[] = {{true, 20.0, ""}, {false, 20.0, ""}, {true, 60.0, "CQ CQ DE DL1ABC"}, {false, 60.0, "CQ CQ DE DL1ABC"}};
  for (const auto& k : cases) {
    receive::DecoderConfig config;
    config.input_rate_hz = 8000;
    if (k.given) config.setting = s;
    config.offset_range_hz = k.range_hz;
    const auto decoded = test_support::decode_with(audio, config);
    for (const auto& c : decoded.chars) EXPECT_EQ(c.setting, s) << k.range_hz << (k.given ? "" : " --auto");
    EXPECT_EQ(decoded.text(), k.text) << k.range_hz << (k.given ? "" : " --auto");
  }
}

}  // namespace
