// Another station answering after a short pause, as the receiver hears it
// through the radio path: the reading of the first ends at the pause, and
// the second is read in its own setting, at its own offset and level, from
// its first glyph, on a line of its own. The same station going on after a
// pause stays on its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "receive/rx_setting.h"
#include "support/decode_run.h"
#include "support/radio_path.h"

namespace {

using receive::RxSetting;

const std::string kFirst = "CQ CQ DE G4ABC";
const std::string kSecond = "G4ABC DE DL2XYZ UR 599";
const RxSetting kFirstSetting{2, false, false};
constexpr uint32_t kRateHz = 8000;
constexpr double kSnrDb = 25.0;
constexpr double kFirstOffsetHz = -8.0;  // the second one 20 Hz above it still within the range searched

struct Second {
  const char* name;
  RxSetting setting;
  double offset_hz;  // from the first station's
  double level_db;   // against the first station's
  bool same_station;  // the first one going on after its pause
};

const Second kSeconds[] = {
    {"SameStation", {2, false, false}, 0.0, 0.0, true},
    {"Off3Hz", {2, false, false}, 3.0, 0.0, false},
    {"Off8Hz", {2, false, false}, 8.0, 0.0, false},
    {"Off20Hz", {2, false, false}, 20.0, 0.0, false},
    {"Speed1", {1, false, false}, 0.0, 0.0, false},
    // Slower and longer: the search for the first station's setting spans
    // the second's, which outweighs it.
    {"Speed3Lsb", {3, true, false}, 4.0, 0.0, false},
    {"Lsb", {2, true, false}, 0.0, 0.0, false},
    {"Weaker6dB", {2, false, false}, 0.0, -6.0, false},
    {"Stronger6dB", {2, false, false}, 0.0, 6.0, false},
};

void PrintTo(const Second& s, std::ostream* os) { *os << s.name << " (" << s.setting.name() << ")"; }

const int kPausesMs[] = {500, 1000, 2000, 4000};

// The words read, whatever the lines and spaces between them.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (const char c : text + " ") {
    if (c != ' ' && c != '\n') {
      w += c;
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  return out;
}

std::vector<double> as_doubles(const std::vector<int16_t>& v) { return {v.begin(), v.end()}; }

// A station's signal through its own path, without noise: the receiver's
// noise is added over the whole exchange.
std::vector<double> station(const std::vector<int16_t>& chip, double offset_hz) {
  test_support::RadioPath path;
  path.offset_hz = offset_hz;
  path.drift_hz_per_min = 0.5;
  path.rate_hz = kRateHz;
  return as_doubles(test_support::through_radio(chip, path));
}

// The exchange as received: the first station, the pause, the second (or
// the first going on); the louder at a third of full scale, the noise kSnrDb
// below the first station's full tone in 2500 Hz.
std::vector<int16_t> exchange(const Second& second, int pause_ms) {
  const auto first_chip = test_support::render_send(kFirst, kFirstSetting.speed, kFirstSetting.lsb, kFirstSetting.big,
                                                    1000, static_cast<uint16_t>(pause_ms));
  const RxSetting& s = second.setting;
  const auto second_chip = test_support::render_send(kSecond, s.speed, s.lsb, s.big, 0, 1000);
  std::vector<double> a, b;
  if (second.same_station) {
    std::vector<int16_t> both = first_chip;
    both.insert(both.end(), second_chip.begin(), second_chip.end());
    a = station(both, kFirstOffsetHz);
  } else {
    a = station(first_chip, kFirstOffsetHz);
    b = station(second_chip, kFirstOffsetHz + second.offset_hz);
  }
  // Neither path scales its signal (both stay below its limit), so a full
  // tone is as loud as the chip makes it, times the gains here.
  const double gb = std::pow(10.0, second.level_db / 20.0);
  const double louder = std::max(1.0, gb);
  const double ga = 1.0 / (3.0 * louder);
  std::vector<double> x;
  for (double v : a) x.push_back(v * ga);
  for (double v : b) x.push_back(v * gb * ga);
  // The noise in the whole band of the receiver's rate.
  const double tone_power = test_support::full_tone_power() * ga * ga;
  const double sigma = std::sqrt(tone_power * std::pow(10.0, -kSnrDb / 10.0) * (kRateHz / 2.0) / 2500.0);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<int16_t> out;
  out.reserve(x.size());
  for (double v : x) out.push_back(static_cast<int16_t>(std::lround(std::clamp(v + noise(rng), -32767.0, 32767.0))));
  return out;
}

class StationChange : public ::testing::TestWithParam<std::tuple<Second, int>> {
 protected:
  const Second& second() const { return std::get<0>(GetParam()); }
  int pause_ms() const { return std::get<1>(GetParam()); }
};

// With the setting found: each station on its own line, in its own setting
// and at its own offset; the same station going on on one line.
TEST_P(StationChange, EachStationIsReadOnItsOwnLineInItsOwnSetting) {
  const auto decoded = test_support::decode_samples(exchange(second(), pause_ms()), kRateHz);
  if (second().same_station) {
    EXPECT_EQ(decoded.lines.size(), 1u) << decoded.text();
    EXPECT_EQ(words_of(decoded.text()), words_of(kFirst + " " + kSecond));
    return;
  }
  EXPECT_EQ(decoded.lines, (std::vector<std::string>{kFirst, kSecond}));
  ASSERT_FALSE(decoded.chars.empty());
  EXPECT_EQ(decoded.chars.front().setting, kFirstSetting);
  EXPECT_EQ(decoded.chars.back().setting, second().setting);
  EXPECT_NEAR(decoded.chars.front().offset_hz, kFirstOffsetHz, 1.0);
  EXPECT_NEAR(decoded.chars.back().offset_hz, kFirstOffsetHz + second().offset_hz, 1.0);
}

// With the first station's setting given: its line ends at the pause, and a
// second station in that setting is read on a line of its own.
TEST_P(StationChange, WithTheSettingGivenTheFirstLineEndsAtThePause) {
  const auto decoded = test_support::decode_samples(exchange(second(), pause_ms()), kRateHz, kFirstSetting);
  ASSERT_FALSE(decoded.lines.empty());
  if (second().same_station) {
    EXPECT_EQ(decoded.lines.size(), 1u) << decoded.text();
    EXPECT_EQ(words_of(decoded.text()), words_of(kFirst + " " + kSecond));
  } else if (second().setting == kFirstSetting) {
    EXPECT_EQ(decoded.lines, (std::vector<std::string>{kFirst, kSecond}));
  } else {
    EXPECT_EQ(decoded.lines.front(), kFirst);
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, StationChange,
                         ::testing::Combine(::testing::ValuesIn(kSeconds), ::testing::ValuesIn(kPausesMs)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "After" +
                                  std::to_string(std::get<1>(param_info.param)) + "ms";
                         });

}  // namespace
