// The decoder on an HF band, in short: one short text through each Watterson
// channel, drift, the sender's clock off, a carrier in the band and a step
// in the signal's level, each read with the setting given, and --auto finding
// that setting. The long table
// of every channel, speed and sideband is in the long runs.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/decode_run.h"
#include "support/hf_figures.h"

namespace {

using receive::RxSetting;
using test_support::HfCondition;

struct HfCase {
  std::string name;
  HfCondition condition;
  RxSetting setting;
  double most_cer;
  // Whether --auto is asked too: not where a carrier sits on a row (without
  // the setting a tone counts as a carrier only after 9.6 s, longer than
  // this text) nor in flutter.
  bool with_auto = true;
};

void PrintTo(const HfCase& c, std::ostream* os) { *os << c.name << " at " << c.setting.name(); }

class DecoderHf : public ::testing::TestWithParam<HfCase> {};

TEST_P(DecoderHf, ReadsTheText) {
  const HfCase& c = GetParam();
  const std::string text = "CQ CQ DE DL1ABC/P PSE K";
  const auto chip = test_support::render_send(text, c.setting.speed, c.setting.lsb, c.setting.big);
  const double duration_s = static_cast<double>(chip.size()) / opl2::kSampleRateHz;
  const auto path = test_support::hf_path(c.setting, c.condition, duration_s, 3);
  const auto decoded = test_support::decode_samples(test_support::through_radio(chip, path), path.rate_hz, c.setting);
  EXPECT_LE(test_support::char_error_rate(text, decoded.text()), c.most_cer) << decoded.text();
  // --auto finds the setting as on a quiet band.
  if (!c.with_auto) return;
  const auto found = test_support::decode_samples(test_support::through_radio(chip, path), path.rate_hz);
  ASSERT_FALSE(found.chars.empty());
  EXPECT_EQ(found.chars.front().setting.name(), c.setting.name());
}

HfCondition named(const std::string& name) {
  for (const HfCondition& c : test_support::hf_conditions(20.0))
    if (c.name == name) return c;
  ADD_FAILURE() << "no condition " << name;
  return {};
}

// A step in level lands inside the text: the tracked level must follow it
// (after a fall of 10 dB, from the window of columns that finds no glyph at
// the old level on).
HfCondition step_at(double when_s, double from_db, double by_db) {
  HfCondition c;
  c.kind = HfCondition::Kind::kStep;
  c.where = when_s;
  c.start_db = from_db;
  c.value = by_db;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Band, DecoderHf,
    // A deep fade costs this short text of 23 characters a few glyphs;
    // flutter is read from the picture of energy once a few glyphs have
    // shown it (speed setting 2, whose first glyphs are refused in this
    // short text before it is found, is in the long runs).
    ::testing::Values(HfCase{"good", named("good, 20 dB"), {2, false, false}, 0.1},
                      HfCase{"moderate", named("moderate, 20 dB"), {3, true, false}, 0.05},
                      HfCase{"poor", named("poor, 20 dB"), {2, false, true}, 0.1},
                      HfCase{"flutter", named("flutter, 20 dB"), {1, false, true}, 0.05, false},
                      HfCase{"drift", named("drift -10 Hz/min"), {3, false, false}, 0.0},
                      HfCase{"slowClock", named("sender's clock 1 % slow"), {2, true, false}, 0.0},
                      HfCase{"carrierBelowATone", named("carrier -20 dB on row 2"), {3, false, false}, 0.0},
                      HfCase{"carrierOnARow", named("carrier 0 dB on row 4"), {1, false, false}, 0.0},
                      HfCase{"carrierAboveATone", named("carrier +10 dB on row 6"), {2, true, false}, 0.05},
                      HfCase{"carrierSweeping", named("carrier 0 dB sweeping the grid"), {3, false, false}, 0.05},
                      HfCase{"fastClock", named("sender's clock 1 % fast"), {1, false, false}, 0.05},
                      HfCase{"levelUpAt3s", step_at(3.0, -6.0, 6.0), {2, false, false}, 0.0},
                      HfCase{"levelUp6dBAt3s", step_at(3.0, 0.0, 6.0), {3, false, false}, 0.0},
                      HfCase{"levelDown10dBAt8s", step_at(8.0, 0.0, -10.0), {3, false, false}, 0.2}),
    [](const ::testing::TestParamInfo<HfCase>& case_info) { return case_info.param.name; });

// --auto on the band at every speed setting: each condition the decoder
// reads with the setting given, read without it, the setting found from the
// first characters as on a quiet band.
struct AutoCase {
  std::string name;
  std::string condition;
  int speed;
  double most_cer;
};

void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.condition << " at speed " << c.speed; }

class AutoOnTheBand : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoOnTheBand, FindsTheSettingAndReadsTheText) {
  const AutoCase& c = GetParam();
  // The sideband and the mode taken in turn.
  const RxSetting s{c.speed, c.speed % 2 == 0, c.speed == 3};
  const std::string text = "CQ CQ DE DL1ABC/P PSE K";
  const auto chip = test_support::render_send(text, s.speed, s.lsb, s.big);
  const double duration_s = static_cast<double>(chip.size()) / opl2::kSampleRateHz;
  const auto path = test_support::hf_path(s, named(c.condition), duration_s, 7);
  const auto found = test_support::decode_samples(test_support::through_radio(chip, path), path.rate_hz);
  ASSERT_FALSE(found.chars.empty());
  EXPECT_EQ(found.chars.front().setting.name(), s.name());
  EXPECT_LE(test_support::char_error_rate(text, found.text()), c.most_cer) << found.text();
}

std::string case_name(const std::string& condition, int speed) {
  std::string name;
  for (char ch : condition) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    else if (ch == '-') name += "minus";
    else if (ch == '+') name += "plus";
  }
  return name + "Speed" + std::to_string(speed);
}

// Cases --auto does not get right yet: under "poor" fading at speed 3 Big it
// takes speed 3 Normal, and a carrier sweeping a row of speed 4 every 10 s
// (this short text's sweep) costs a third of the text.
bool not_yet(const std::string& condition, int speed) {
  return (condition == "poor, 20 dB" && speed == 3) || (condition == "carrier 0 dB sweeping the grid" && speed == 4);
}

std::vector<AutoCase> auto_cases(bool known_faults) {
  // A deep fade costs this short text a glyph or two, at speeds 1 and 2
  // under "moderate" and "poor" (a 2 ms path fades speed 1's wide grid
  // unevenly) a few more.
  const std::vector<std::pair<std::string, double>> conditions{
      {"good, 20 dB", 0.1},
      {"moderate, 20 dB", 0.15},
      {"poor, 20 dB", 0.25},
      {"drift +10 Hz/min", 0.0},
      {"drift -10 Hz/min", 0.0},
      {"sender's clock 1 % fast", 0.05},
      {"sender's clock 1 % slow", 0.05},
      {"carrier 0 dB on row 4", 0.0},
      {"carrier +10 dB on row 6", 0.0},
      {"carrier 0 dB between rows 4 and 5", 0.0},
      {"carrier 0 dB sweeping the grid", 0.0}};
  std::vector<AutoCase> out;
  for (const auto& [condition, most] : conditions)
    for (int speed = 1; speed <= 4; ++speed)
      if (not_yet(condition, speed) == known_faults) out.push_back({case_name(condition, speed), condition, speed, most});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Band, AutoOnTheBand, ::testing::ValuesIn(auto_cases(false)),
                         [](const ::testing::TestParamInfo<AutoCase>& case_info) { return case_info.param.name; });
INSTANTIATE_TEST_SUITE_P(DISABLED_NotYet, AutoOnTheBand, ::testing::ValuesIn(auto_cases(true)),
                         [](const ::testing::TestParamInfo<AutoCase>& case_info) { return case_info.param.name; });

}  // namespace
