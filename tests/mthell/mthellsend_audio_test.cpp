// The sender through the FM driver and the emulated chip: text rendered to
// audio and decoded back column by column at the tone-row pitches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "state/modes.h"
#include "fm/fm_driver.h"
#include "mthell/mthell_send.h"
#include "platform/delay.h"
#include "support/chip_rig.h"
#include "support/envelope_model.h"
#include "support/goertzel.h"
#include "support/hell_audio.h"
#include "support/hell_grid.h"

using test_support::chip_pitch_hz;
using test_support::ChipRig;
using test_support::EnvelopeModel;
using test_support::hell_slots;
using test_support::hell_speed;
using test_support::judge_hell_audio;

namespace {

// The MT Hell voice's envelope as this chip renders it, from one 1000 Hz tone
// held 600 ms and released; none when the chip renders silence.
const EnvelopeModel* chip_envelope() {
  static const std::unique_ptr<EnvelopeModel> model = []() -> std::unique_ptr<EnvelopeModel> {
    ChipRig rig;
    rig.start_up();
    FM_PLAY_TONE(0, 1000, 63);
    platform::delay(600);
    FM_STOP_TONE(0);
    platform::delay(800);
    const auto& samples = rig.sink.samples;
    if (std::all_of(samples.begin(), samples.end(), [](int16_t v) { return v == 0; })) return nullptr;
    return std::make_unique<EnvelopeModel>(
        EnvelopeModel::measure(samples, chip_pitch_hz(1000), ChipRig::sample_at(600)));
  }();
  return model.get();
}

// Start-up as the program does it, then the text, then one idle column for
// the last tails.
std::vector<int16_t> render(const std::string& text, int speed, int big, int sideband) {
  ChipRig rig;
  rig.start_up();
  bl = big;
  usblsb = sideband;
  for (char ch : text) mthellsend(static_cast<signed char>(ch), speed);
  mthellsend(kIdleCode, speed);
  bl = 0;
  usblsb = 1;
  return rig.sink.samples;
}

class SenderAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // A chip that renders silence is a fault, not a reason to pass.
    ASSERT_NE(chip_envelope(), nullptr) << "the emulated chip renders silence: nothing to decode";
  }
  void TearDown() override {
    bl = 0;
    usblsb = 1;
  }
};

// Every column slot holds exactly the lit rows, judged by the rise within the
// slot against the tail the earlier columns leave. At speed settings 3 and 4,
// and at 2 in Big Text Mode, strokes are clean: every stroke is judged and
// every row of the grid is heard. At speed setting 1, and at 2 in Normal Text
// Mode, the piano voice's slow attack smears a stroke's first columns into its
// neighbours' rows; only the cells whose outcome the smear cannot hide are
// judged there, and none of them may come out wrong.
TEST_F(SenderAudio, EveryColumnHoldsTheLitRows) {
  struct Case {
    int speed, big, sideband;
    const char* text;
  };
  const Case cases[] = {
      {1, 0, 1, "Aj"}, {1, 0, -1, "jA"}, {1, 1, 1, "Aj"}, {1, 1, -1, "jA"},
      {2, 0, 1, "Aj"}, {2, 0, -1, "jA"}, {2, 1, 1, "Aj"}, {2, 1, -1, "jA"},
      {3, 0, 1, "Aj"}, {3, 0, -1, "jA"}, {3, 1, 1, "Aj"}, {3, 1, -1, "jA"},
      {4, 0, 1, "Aj"}, {4, 0, -1, "jA"}, {4, 1, 1, "Aj"}, {4, 1, -1, "jA"},
  };
  for (const Case& c : cases) {
    const std::string what = "speed " + std::to_string(c.speed) + (c.big ? " big" : " normal") +
                             (c.sideband == 1 ? " USB " : " LSB ") + c.text;
    SCOPED_TRACE(what);
    const auto samples = render(c.text, c.speed, c.big, c.sideband);
    const uint16_t col_ms = hell_speed(c.speed).column_ms_in(c.big);
    const auto slots = hell_slots(std::string(c.text) + '\xff', col_ms);
    std::array<double, 9> pitch{};
    for (int r = 0; r < 9; ++r) pitch[r] = chip_pitch_hz(hell_speed(c.speed).grid(c.sideband).row_hz[r]);

    // The leading gap is digital silence; the first column is heard within a
    // millisecond of its start (a tone rising from silence rounds to 0 at first).
    const size_t first = ChipRig::sample_at(4 * col_ms);
    ASSERT_GT(samples.size(), first);
    const auto sound = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return v != 0; });
    EXPECT_GE(sound - samples.begin(), static_cast<long>(first));
    EXPECT_LE(sound - samples.begin(), static_cast<long>(first) + 50);

    const auto judged = judge_hell_audio(samples, slots, pitch, *chip_envelope());
    const auto wrong = judged.wrong();
    for (size_t i = 0; i < std::min<size_t>(wrong.size(), 5); ++i) ADD_FAILURE() << wrong[i].describe();
    if (c.speed >= 3 || (c.speed == 2 && c.big)) {
      uint16_t rows_lit = 0;
      for (const auto& s : slots) rows_lit = static_cast<uint16_t>(rows_lit | s.lit_rows);
      EXPECT_EQ(judged.rows_heard_lit(), rows_lit) << "every row of the grid heard where it is lit";
      EXPECT_EQ(judged.unjudged_strokes(), 0u) << "every stroke judged";
    }
    std::printf("%-22s judged: lit cells %3zu/%3zu, sounding dark cells %3zu/%3zu; strokes unjudged %2zu; "
                "closest call %.2f\n",
                what.c_str(), judged.decided_lit, judged.lit, judged.decided_dark_audible, judged.dark_audible,
                judged.unjudged_strokes(), judged.closest_call());
  }
}

TEST_F(SenderAudio, RendersAreByteIdentical) {
  const auto first = render("Aj m", 1, 0, 1);
  const auto second = render("Aj m", 1, 0, 1);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second);
}

}  // namespace
