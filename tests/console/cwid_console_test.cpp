// F3 from the console: the identification is independent of the console's
// modes, and MT Hell goes on with the piano voice after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_run.h"

using test_support::KeyedTone;
using test_support::TimedWrite;

namespace {

class CwidRun : public console_test::ConsoleRun {
 protected:
  std::vector<TimedWrite> capture(const std::string& keys) {
    const auto r = run_captured(keys);
    EXPECT_EQ(r.status, 1) << r.err;
    return writes;
  }
};

TEST_F(CwidRun, ModesChangeNothingInTheIdentification) {
  const auto plain = test_support::keyed_tones(capture("<F3>"));
  const auto after_modes = test_support::keyed_tones(capture("<F4><F7><F9><F3><F9><F7><F4><F4><F4>"));
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(plain.size(), after_modes.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].ch, 0);
    EXPECT_EQ(after_modes[i].ch, 0);
    EXPECT_NEAR(plain[i].on_ms, after_modes[i].on_ms, 0.05) << i;
    EXPECT_NEAR(plain[i].off_ms, after_modes[i].off_ms, 0.05) << i;
    EXPECT_EQ(plain[i].fnum, after_modes[i].fnum);
    EXPECT_EQ(plain[i].block, after_modes[i].block);
  }
  // "DE G4ABC": D E, then G 4 A B C.
  EXPECT_EQ(plain.size(), 3u + 1 + 3 + 5 + 2 + 4 + 4);
}

TEST_F(CwidRun, PianoVoiceIsBackForTheNextCharacter) {
  const auto captured = capture("<F3>T");
  // The carrier's attack/decay register of channel 0 is 0x63: sine (0x8F)
  // during the identification, piano (0x5F) when T is keyed.
  bool saw_sine = false;
  uint8_t r63 = 0;
  int keyed_after = 0;
  double last_cw_off = 0;
  for (const auto& w : captured) {
    if (w.reg == 0x63) {
      r63 = w.value;
      saw_sine |= w.value == 0x8F;
    }
    if (w.reg >= 0xB0 && w.reg <= 0xB6 && (w.value & 0x20) && saw_sine && r63 == 0x5F) ++keyed_after;
    if (w.reg == 0xB0 && !(w.value & 0x20) && r63 == 0x8F) last_cw_off = w.ms();
  }
  EXPECT_TRUE(saw_sine);
  EXPECT_EQ(r63, 0x5F);
  EXPECT_GT(keyed_after, 0);
  EXPECT_GT(last_cw_off, 0);
}

}  // namespace
