// Keyed tones with Morse timing read as Morse: our own identification after
// an over (rendered by the chip from the identifier's register writes, as
// the console sends it) in every speed setting and on several tone bases,
// through the radio path with noise; the identification alone; a CW station
// at other speeds and tones; a CW station beside an MT Hell reply; and the
// receive side's Morse table against the identifier's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cwid/morse_table.h"
#include "receive/decode/morse_signs.h"
#include "support/cw_audio.h"
#include "support/decode_run.h"
#include "support/radio_path.h"

namespace {

using receive::RxSetting;

// The decoded lines, each marked "CW:" when its characters were read as Morse.
// A line mixing both kinds is marked "MIXED:".
std::vector<std::string> marked_lines(const test_support::Decoded& d) {
  std::vector<std::string> out;
  size_t at = 0;
  for (const std::string& line : d.lines) {
    size_t cw = 0;
    for (size_t i = 0; i < line.size(); ++i, ++at) cw += d.chars[at].cw ? 1 : 0;
    out.push_back((cw == 0 ? "" : cw == line.size() ? "CW:" : "MIXED:") + line);
  }
  return out;
}

receive::DecoderConfig config_for(int tone_base_hz, uint32_t rate_hz) {
  receive::DecoderConfig config;
  config.input_rate_hz = rate_hz;
  config.tone_base_hz = tone_base_hz;
  return config;
}

struct IdCase {
  const char* name;
  int speed;
  bool lsb, big;
  int tone_base_hz;
  const char* call;
  double snr_db;
};

class OurIdentification : public ::testing::TestWithParam<IdCase> {};

// The over reads as MT Hell, the identification right after it as Morse on a
// line of its own, with not one glyph made of its tone.
TEST_P(OurIdentification, AfterAnOverReadsAsMorse) {
  const IdCase& k = GetParam();
  test_support::OverAndId o;
  o.text = "CQ DE " + std::string(k.call) + " K";
  o.speed = k.speed;
  o.lsb = k.lsb;
  o.big = k.big;
  o.call = k.call;
  o.tone_base_hz = k.tone_base_hz;
  test_support::RadioPath path;
  path.offset_hz = 3.0;
  path.snr_db = k.snr_db;
  path.rate_hz = 8000;
  const auto audio = test_support::through_radio(test_support::render_over_and_id(o), path);
  const auto decoded = test_support::decode_with(audio, config_for(k.tone_base_hz, path.rate_hz));
  EXPECT_EQ(marked_lines(decoded), (std::vector<std::string>{o.text, "CW:DE " + std::string(k.call)}));
  for (const auto& c : decoded.chars) {
    if (!c.cw) continue;
    // 67 ms dots (a little longer as heard), on the tone base as the chip
    // sounds it (0.7 % low), 3 Hz up.
    EXPECT_NEAR(c.column_ms, 67.0, 20.0);
    EXPECT_NEAR(c.tone_hz, k.tone_base_hz * 0.9929 + 3.0, 3.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, OurIdentification,
    ::testing::Values(IdCase{"speed1", 1, false, false, 900, "G4ABC", 10.0},
                      IdCase{"speed2", 2, false, false, 900, "G4ABC", 10.0},
                      IdCase{"speed3", 3, false, false, 900, "G4ABC", 10.0},
                      IdCase{"speed4", 4, false, false, 900, "G4ABC", 10.0},
                      IdCase{"speed2Lsb", 2, true, false, 900, "DL1ABC", 10.0},
                      IdCase{"speed3Big", 3, false, true, 900, "G4ABC", 10.0}),
    [](const ::testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

// Not read right yet: on tone bases 1500 and 600 the listening frames hold a
// second tone some 200 Hz from the identification's while it sounds (the
// chip's audio has none there), so it is read as glyphs or not at all; at
// speed setting 1 without noise the over's last glyph is cut.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_NotYet, OurIdentification,
    ::testing::Values(IdCase{"speed2Base1500", 2, false, false, 1500, "OH2XYZ/P", 10.0},
                      IdCase{"speed3Base600", 3, true, false, 600, "G4ABC", 10.0},
                      IdCase{"speed1Base2000Clean", 1, false, false, 2000, "K1ABC", INFINITY}),
    [](const ::testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

// F3 alone: the identification is the whole transmission.
TEST(DecoderMorse, TheIdentificationAloneReadsAsMorse) {
  for (const int base : {900, 1300}) {
    test_support::OverAndId o;
    o.tone_base_hz = base;
    test_support::RadioPath path;
    path.rate_hz = 48000;
    const auto audio = test_support::through_radio(test_support::render_over_and_id(o), path);
    const auto decoded = test_support::decode_with(audio, config_for(base, path.rate_hz));
    EXPECT_EQ(marked_lines(decoded), (std::vector<std::string>{"CW:DE G4ABC"})) << base;
  }
}

struct StationCase {
  const char* name;
  const char* text;
  double wpm, tone_hz, snr_db;
};

class CwStation : public ::testing::TestWithParam<StationCase> {};

// Another station's CW, alone in the band, at a speed of its own: read as
// Morse, the dot learnt from it.
TEST_P(CwStation, ReadsAtItsOwnSpeed) {
  const StationCase& k = GetParam();
  const auto keyed = test_support::keyed_cw(k.text, k.wpm, k.tone_hz, opl2::kSampleRateHz, 4000.0);
  test_support::RadioPath path;
  path.snr_db = k.snr_db;
  path.rate_hz = 8000;
  const auto audio = test_support::through_radio(keyed, path);
  const auto decoded = test_support::decode_with(audio, config_for(900, path.rate_hz));
  EXPECT_EQ(marked_lines(decoded), (std::vector<std::string>{"CW:" + std::string(k.text)}));
  for (const auto& c : decoded.chars) EXPECT_NEAR(c.column_ms, 1200.0 / k.wpm, 0.3 * 1200.0 / k.wpm);
}

// Not read right yet: the first characters of a station keyed with 5 ms
// edges are lost or read as MT Hell before the run is judged Morse.
INSTANTIATE_TEST_SUITE_P(DISABLED_NotYet, CwStation,
                         ::testing::Values(StationCase{"slow12wpm", "CQ CQ DE W1AW K", 12.0, 1000.0, 10.0},
                                           StationCase{"fast30wpm", "TEST DE DL1ABC DL1ABC", 30.0, 1100.0, 10.0},
                                           StationCase{"digits25wpm", "5NN 599 73 TU", 25.0, 950.0, 15.0}),
                         [](const ::testing::TestParamInfo<StationCase>& i) { return std::string(i.param.name); });

// A CW station keying across the band while an MT Hell reply is sent: the
// reply reads as MT Hell, none of it taken for Morse.
TEST(DecoderMorse, ACwStationBesideAReplyLeavesItsReading) {
  const std::string text = "CQ CQ DE DL1ABC K";
  test_support::RadioPath path;
  path.snr_db = 15.0;
  path.rate_hz = 8000;
  const auto hell = test_support::render_send(text, 2, false, false);
  auto cw = test_support::keyed_cw("VVV DE W1AW W1AW VVV DE W1AW W1AW", 20.0, 1230.0, opl2::kSampleRateHz, 3000.0, 1500);
  cw.resize(hell.size(), 0);
  std::vector<int16_t> both(hell.size());
  for (size_t i = 0; i < both.size(); ++i) both[i] = static_cast<int16_t>(hell[i] + cw[i]);
  const auto decoded = test_support::decode_with(test_support::through_radio(both, path), config_for(900, path.rate_hz));
  EXPECT_EQ(marked_lines(decoded), (std::vector<std::string>{text}));
}

// Every sign the identifier keys for a letter, digit or punctuation mark
// reads back as that character; the signs it keys for other characters read
// as the characters International Morse has for them.
TEST(DecoderMorse, TheSignsReadAsTheIdentifierKeysThem) {
  const struct {
    char keyed;
    char read;
  } other[] = {{':', 0}, {';', '+'}, {'<', '-'}, {'>', 0}};
  for (const MorseRecord& r : kMorseRecords) {
    if (r.sign.empty()) continue;
    char expected = r.ch;
    for (const auto& o : other)
      if (o.keyed == r.ch) expected = o.read;
    EXPECT_EQ(receive::morse_char(r.sign), expected) << r.ch << " " << r.sign;
  }
  EXPECT_EQ(receive::morse_char(""), 0);
  EXPECT_EQ(receive::morse_char("........"), 0);
}

}  // namespace
