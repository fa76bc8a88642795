// Channel by channel against the Nuked OPL3 oracle, on the register writes
// the sender makes for a line of MT Hell: each of the chip's nine channels
// plays one sender channel's writes alone, and both chips must agree within
// one step. The other channels hold a half-sine voice, which is 0 when
// silent on both chips, so nothing but the channel under test is heard.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fm/fm_driver.h"
#include "mthell/mthell_send.h"
#include "platform/delay.h"
#include "platform/ports.h"
#include "support/recording_port.h"
#include "support/virtual_clock.h"
#include "tests/opl2/chip_harness.h"
#include "tests/opl2/signal_measure.h"

namespace opl2_test {
namespace {

struct TimedWrite {
  uint64_t sample;
  int reg;
  uint8_t value;
};

// Records the sender's register writes with the sample they take effect at.
class TimedCapture final : public platform::PortBackend, public platform::DelayBackend {
 public:
  void out(uint16_t port, uint8_t value) override {
    if (port == 0x388) address_ = value;
    if (port == 0x389) writes.push_back({(now_ms_ * opl2::kSampleRateHz + 500) / 1000, address_, value});
  }
  uint8_t in(uint16_t) override { return 0; }
  bool needs_bus_waits() const override { return false; }
  void delay(uint16_t ms) override { now_ms_ += ms; }
  uint64_t elapsed_ms() const override { return now_ms_; }

  std::vector<TimedWrite> writes;

 private:
  int address_ = 0;
  uint64_t now_ms_ = 0;
};

// The channel a register belongs to and, for operator registers, which
// operator; -1 for the chip-wide registers.
struct RegOwner {
  int ch = -1;
  int op = 0;
};

bool operator_group(int group) { return group == 0x20 || group == 0x40 || group == 0x60 || group == 0x80 || group == 0xE0; }

RegOwner owner_of(int reg) {
  const int group = reg & 0xE0;
  if (operator_group(group)) {
    const int slot = reg & 0x1F;
    for (int ch = 0; ch < 9; ++ch)
      for (int op = 0; op < 2; ++op)
        if (op_offset(ch, op) == slot) return {ch, op};
    return {};
  }
  if ((reg >= 0xA0 && reg <= 0xA8) || (reg >= 0xB0 && reg <= 0xB8) || (reg >= 0xC0 && reg <= 0xC8))
    return {reg & 0x0F, 0};
  return {};
}

int moved_to(int reg, const RegOwner& from, int to_ch) {
  const int group = reg & 0xE0;
  if (operator_group(group)) return group + op_offset(to_ch, from.op);
  return (reg & 0xF0) + to_ch;
}

// Both helpers serve the oracle comparison only, built where libadplug is.
[[maybe_unused]] std::vector<TimedWrite> sender_writes(const std::string& text, int speed) {
  TimedCapture capture;
  test_support::ScopedPorts ports(&capture);
  test_support::ScopedDelay delay(&capture);
  fm_clear_shadows();
  fm_set_tones(speed == 1 ? 1 : 2);
  for (char c : text) mthellsend(static_cast<unsigned char>(c), speed);
  fm_clear_shadows();
  return capture.writes;
}

// Plays the writes of sender channel `from` on chip channel `to`, alone.
[[maybe_unused]] std::vector<int16_t> play_alone(TestChip& chip, const std::vector<TimedWrite>& writes, int from,
                                                 int to) {
  Session s(chip);
  s.program_reset();
  const Voice quiet{{0x01, 0x01}, {0x3F, 0x3F}, {0xF0, 0xF0}, {0x0F, 0x0F}, {0x01, 0x01}, 0x00};
  for (int ch = 0; ch < 9; ++ch)
    if (ch != to) s.load_voice(ch, quiet);
  for (const TimedWrite& w : writes) {
    if (w.sample > s.now()) s.render_samples(w.sample - s.now());
    const RegOwner owner = owner_of(w.reg);
    if (owner.ch == -1) {
      if (w.reg != 0x01 && w.reg < 0x20) s.write(static_cast<uint8_t>(w.reg), w.value);
    } else if (owner.ch == from) {
      s.write(static_cast<uint8_t>(moved_to(w.reg, owner, to)), w.value);
    }
  }
  s.render_ms(600);  // the last release
  return s.samples;
}

TEST(ChannelOracle, EveryChannelAgreesWithinOneStepOnMtHell) {
#ifndef MTHELL_HAVE_NUKED
  GTEST_SKIP() << "Nuked OPL3 (libadplug) not available";
#else
  for (int speed : {1, 2}) {
    const std::vector<TimedWrite> writes = sender_writes("CQ AJ_g", speed);
    for (int to = 0; to < 9; ++to) {
      const int from = to % 7;  // the sender uses channels 0 to 6
      OurChip ours;
      NukedChip nuked;
      const std::vector<int16_t> a = play_alone(ours, writes, from, to);
      const std::vector<int16_t> b = play_alone(nuked, writes, from, to);
      ASSERT_EQ(a.size(), b.size());
      int loudest = 0;
      for (int16_t v : b) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
      ASSERT_GT(loudest, 1000) << "speed " << speed << ", channel " << to << " is not heard";
      EXPECT_LE(max_abs_difference(a, b), 1) << "speed " << speed << ", channel " << to;
    }
  }
#endif
}

}  // namespace
}  // namespace opl2_test
