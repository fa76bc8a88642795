// The early reading is for a display alone: the text the decoder decides,
// with every figure of every glyph, is the same with it as without it, also
// where the reading is hard (noise near the floor, drift that makes the bins
// again, the sender's clock off, the setting found); and nothing shows early
// once the input has ended.
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "receive/decode/decoder.h"
#include "support/decode_figures.h"
#include "support/radio_path.h"

namespace {

using receive::DecodeEvent;
using receive::RxSetting;

struct Case {
  const char* name;
  RxSetting setting;
  double snr_db;
  bool given;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every event, pushed in pieces of 10 ms; with `early`, whether anything
// showed early.
std::vector<DecodeEvent> decode(const std::vector<int16_t>& audio, receive::DecoderConfig cfg, bool early,
                                bool* showed = nullptr) {
  cfg.provisional = early;
  receive::Decoder d(cfg);
  std::vector<DecodeEvent> out;
  const size_t piece = cfg.input_rate_hz / 100;
  for (size_t at = 0; at < audio.size(); at += piece) {
    d.push(std::span<const int16_t>(audio).subspan(at, std::min(piece, audio.size() - at)));
    for (const DecodeEvent& e : d.take_events()) out.push_back(e);
    if (showed && !d.provisional().empty()) *showed = true;
  }
  d.finish();
  for (const DecodeEvent& e : d.take_events()) out.push_back(e);
  EXPECT_EQ(d.provisional(), "");
  return out;
}

class DecoderEarly : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderEarly, LeavesTheDecidedTextAsItIs) {
  const Case c = GetParam();
  const std::string text = test_support::figures_text().substr(0, c.setting.speed <= 2 ? 24 : 8);
  const test_support::RadioPath path = test_support::figures_path(c.setting, c.snr_db, 1, true);
  const std::vector<int16_t> audio = test_support::through_radio(
      test_support::render_send(text, c.setting.speed, c.setting.lsb, c.setting.big, 1000, 6000), path);
  receive::DecoderConfig cfg;
  cfg.input_rate_hz = path.rate_hz;
  if (c.given) cfg.setting = c.setting;
  const std::vector<DecodeEvent> plain = decode(audio, cfg, false);
  bool showed = false;
  const std::vector<DecodeEvent> early = decode(audio, cfg, true, &showed);
  ASSERT_EQ(plain.size(), early.size());
  std::string decided;
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(plain[i].kind, early[i].kind);
    EXPECT_EQ(plain[i].ch.c, early[i].ch.c);
    EXPECT_EQ(plain[i].ch.time_s, early[i].ch.time_s);
    EXPECT_EQ(plain[i].ch.offset_hz, early[i].ch.offset_hz);
    EXPECT_EQ(plain[i].ch.column_ms, early[i].ch.column_ms);
    EXPECT_EQ(plain[i].ch.confidence, early[i].ch.confidence);
    EXPECT_EQ(plain[i].ch.heard, early[i].ch.heard);
    if (plain[i].kind == DecodeEvent::Kind::kChar) decided += plain[i].ch.c;
  }
  EXPECT_FALSE(decided.empty());
  EXPECT_TRUE(showed);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, DecoderEarly,
    ::testing::Values(Case{"speed1NearTheFloor", {1, false, false}, 4.0, true},
                      Case{"speed2LsbFound", {2, true, false}, 0.0, false},
                      Case{"speed3BigNearTheFloor", {3, false, true}, -13.0, true},
                      Case{"speed4NearTheFloor", {4, false, false}, -12.0, true}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
