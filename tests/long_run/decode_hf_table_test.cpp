// The decoder on an HF band, as a table for the long runs: the figures'
// text of 204 characters through each Watterson channel ("good",
// "moderate", "poor") at 20 dB SNR in 2500 Hz, at every speed setting and
// both sidebands, and "flutter" at speed settings 1 to 3, on the figures'
// radio path (tones a third of a spacing off the grid drifting 1 Hz a
// minute, the sender's clock 0.2 % off, the SSB filter, 44.1 kHz). Read with
// the setting given within the case's CER, and (but for flutter) with --auto
// in the same setting.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/decode_run.h"
#include "support/hf_figures.h"

namespace {

using receive::RxSetting;

struct HfTableCase {
  test_support::Watterson channel;
  RxSetting setting;
  double most_cer;
  bool with_auto = true;  // not in flutter, which the setting search does not read
};

void PrintTo(const HfTableCase& c, std::ostream* os) { *os << c.channel.name << " at " << c.setting.name(); }

class DecodeHfTable : public ::testing::TestWithParam<HfTableCase> {};

TEST_P(DecodeHfTable, ReadsThroughTheChannel) {
  const HfTableCase& c = GetParam();
  if (c.most_cer < 0) GTEST_SKIP() << "not read yet";
  const std::string text = test_support::figures_text();
  const auto chip = test_support::render_send(text, c.setting.speed, c.setting.lsb, c.setting.big);
  test_support::HfCondition condition;
  condition.fading = c.channel;
  condition.snr_db = 20.0;
  const auto seed = static_cast<uint32_t>(200 + c.setting.speed * 2 + c.setting.lsb);
  const auto path = test_support::hf_path(c.setting, condition, static_cast<double>(chip.size()) / opl2::kSampleRateHz, seed);
  const auto audio = test_support::through_radio(chip, path);
  const auto given = test_support::decode_samples(audio, path.rate_hz, c.setting);
  EXPECT_LE(test_support::char_error_rate(text, given.text()), c.most_cer) << given.text();
  if (!c.with_auto) return;
  const auto found = test_support::decode_samples(audio, path.rate_hz);
  ASSERT_FALSE(found.chars.empty());
  EXPECT_EQ(found.chars.front().setting.name(), c.setting.name());
}

// Speed settings 1 to 3, USB and LSB; a negative limit is a case not read yet.
constexpr double kFlutterMost[3][2] = {{0.21, 0.24}, {0.05, 0.04}, {0.08, 0.055}};

std::vector<HfTableCase> cases() {
  std::vector<HfTableCase> out;
  for (const auto& channel : {test_support::watterson_good(), test_support::watterson_moderate(), test_support::watterson_poor()})
    for (int speed = 1; speed <= 4; ++speed)
      for (bool lsb : {false, true}) {
        // Speed setting 1's short strokes stand least above what a fade
        // leaves, and a path of 2 ms fades the rows of its wide grid apart.
        const bool poor = channel.name == "poor";
        const bool moderate = channel.name == "moderate";
        const double most = speed == 1 ? (poor ? 0.12 : moderate ? 0.05 : 0.03) : poor ? 0.06 : moderate ? 0.07 : 0.03;
        out.push_back({channel, RxSetting{speed, lsb, false}, most});
      }
  // Flutter (10 Hz spread) where its spread stays within a row's reach:
  // read from the picture of energy; at speed setting 1 the short strokes
  // that the piano's slow attack leaves 38 dB down stay dark in it.
  for (int speed = 1; speed <= 3; ++speed)
    for (bool lsb : {false, true}) {
      const double most = kFlutterMost[static_cast<size_t>(speed - 1)][lsb ? 1 : 0];
      out.push_back({test_support::watterson_flutter(), RxSetting{speed, lsb, false}, most, false});
    }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Channels, DecodeHfTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HfTableCase>& case_info) {
                           const HfTableCase& c = case_info.param;
                           return c.channel.name + "Speed" + std::to_string(c.setting.speed) +
                                  (c.setting.lsb ? "Lsb" : "Usb");
                         });

}  // namespace
