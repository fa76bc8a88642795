// A carrier in the band beside our own transmission: steady on a row, between
// two rows, a quarter of a spacing off a row, beside the grid and far from
// it, from 20 dB below to 10 dB above one tone, or sweeping the grid slowly;
// at every speed setting, without noise and (a few) in noise at the
// decoder's figures. Read with the setting given, and with --auto, which
// finds that setting first.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "support/decode_run.h"
#include "support/hf_figures.h"

namespace {

using receive::RxSetting;
using test_support::HfCondition;

struct CarrierCase {
  std::string name;
  HfCondition condition;
  RxSetting setting;
  double most_cer;
};

void PrintTo(const CarrierCase& c, std::ostream* os) { *os << c.condition.name << " at " << c.setting.name(); }

class DecoderCarrier : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(DecoderCarrier, ReadsTheTextAndAutoFindsTheSetting) {
  const CarrierCase& c = GetParam();
  // Every row of the glyphs lit somewhere, ascenders and descenders too.
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const auto chip = test_support::render_send(text, c.setting.speed, c.setting.lsb, c.setting.big);
  const double duration_s = static_cast<double>(chip.size()) / opl2::kSampleRateHz;
  const auto path = test_support::hf_path(c.setting, c.condition, duration_s, 5);
  const auto audio = test_support::through_radio(chip, path);
  const auto given = test_support::decode_samples(audio, path.rate_hz, c.setting);
  EXPECT_LE(test_support::char_error_rate(text, given.text()), c.most_cer) << given.text();
  const auto found = test_support::decode_samples(audio, path.rate_hz);
  ASSERT_FALSE(found.chars.empty());
  for (const auto& ch : found.chars) ASSERT_EQ(ch.setting.name(), c.setting.name());
  EXPECT_LE(test_support::char_error_rate(text, found.text()), c.most_cer) << found.text();
}

std::vector<CarrierCase> cases() {
  std::vector<CarrierCase> out;
  for (int speed = 1; speed <= 4; ++speed) {
    // The sideband and the mode taken in turn.
    const RxSetting s{speed, speed % 2 == 0, speed == 3};
    for (const HfCondition& c : test_support::carrier_conditions()) {
      std::string name;
      for (char ch : c.name) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        else if (ch == '-') name += "minus";
        else if (ch == '+') name += "plus";
        else if (ch == '.') name += "_";
      }
      out.push_back({name + "Speed" + std::to_string(speed), c, s, 0.0});
    }
    // In noise at the decoder's figures (one tone against the noise in 2500 Hz).
    for (const HfCondition& c : test_support::carrier_conditions()) {
      if (c.name != "carrier 0 dB on row 4" && c.name != "carrier +10 dB at row 4.50" &&
          c.name != "carrier 0 dB sweeping the grid")
        continue;
      HfCondition noisy = c;
      noisy.snr_db = test_support::figures_snr_db(speed);
      noisy.name += ", in noise";
      std::string name;
      for (char ch : c.name) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        else if (ch == '+') name += "plus";
        else if (ch == '.') name += "_";
      }
      out.push_back({name + "InNoiseSpeed" + std::to_string(speed), noisy, s, 0.0});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Band, DecoderCarrier, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CarrierCase>& case_info) { return case_info.param.name; });

}  // namespace
