// Timers 1 and 2, the status register, and the driver's detection through the
// emulated ports: the timer really runs out during the detection's wait.
#include <gtest/gtest.h>

#include <vector>

#include "fm/fm_driver.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"
#include "platform/ports.h"

namespace {

constexpr double kTimer1StepUs = 288.0 * 1e6 / opl2::kMasterClockHz;  // 80.46 us
constexpr double kTimer2StepUs = 4 * kTimer1StepUs;                   // 321.8 us

void advance_us(opl2::Chip& chip, double us) { chip.advance_ns(static_cast<uint64_t>(us * 1000.0)); }

struct TimerCase {
  int timer;  // 1 or 2
  uint8_t preset;
  int steps;  // 256 - preset
  uint8_t flag;
};

TEST(Timers, ExpireAfterTheirStepsFromThePreset) {
  for (const TimerCase c : {TimerCase{1, 0xFF, 1, 0x40}, TimerCase{1, 0xF0, 16, 0x40}, TimerCase{1, 0x00, 256, 0x40},
                            TimerCase{2, 0xFF, 1, 0x20}, TimerCase{2, 0xC0, 64, 0x20}}) {
    SCOPED_TRACE(::testing::Message() << "timer " << c.timer << " preset " << int(c.preset));
    const double step_us = c.timer == 1 ? kTimer1StepUs : kTimer2StepUs;
    opl2::Chip chip;
    chip.advance_ns(12'345);  // the step counter runs from power-on, not from the start
    chip.write_reg(c.timer == 1 ? 0x02 : 0x03, c.preset);
    chip.write_reg(0x04, c.timer == 1 ? 0x01 : 0x02);
    // The first step comes anywhere within one step time of the start.
    double waited_us = 0;
    if (c.steps > 1) {
      waited_us = (c.steps - 1) * step_us - 0.5;
      advance_us(chip, waited_us);
      EXPECT_EQ(chip.status(), 0x00);
    }
    advance_us(chip, c.steps * step_us + 0.5 - waited_us);
    EXPECT_EQ(chip.status(), 0x80 | c.flag);
  }
}

TEST(Timers, MaskedTimerSetsNoFlag) {
  opl2::Chip chip;
  chip.write_reg(0x02, 0xFF);
  chip.write_reg(0x03, 0xFF);
  chip.write_reg(0x04, 0x43);  // both running, timer 1 masked
  advance_us(chip, 400);
  EXPECT_EQ(chip.status(), 0xA0);
  // Masking clears the flag that is up.
  chip.write_reg(0x04, 0x63);
  EXPECT_EQ(chip.status(), 0x00);
  advance_us(chip, 400);
  EXPECT_EQ(chip.status(), 0x00);
}

TEST(Timers, FlagResetLeavesTheTimerRunning) {
  opl2::Chip chip;
  chip.write_reg(0x02, 0xFC);  // 4 steps
  chip.write_reg(0x04, 0x01);
  advance_us(chip, 5 * kTimer1StepUs);
  ASSERT_EQ(chip.status(), 0xC0);
  chip.write_reg(0x04, 0x80);  // reset the flags; the other bits are not taken
  EXPECT_EQ(chip.status(), 0x00);
  advance_us(chip, 2 * kTimer1StepUs);  // reloaded from the preset on expiry
  advance_us(chip, 2 * kTimer1StepUs);
  EXPECT_EQ(chip.status(), 0xC0);
  chip.write_reg(0x04, 0x80);
  chip.write_reg(0x04, 0x00);  // stopped
  advance_us(chip, 10 * kTimer1StepUs);
  EXPECT_EQ(chip.status(), 0x00);
}

TEST(Timers, RenderedSamplesMoveThem) {
  // Preset 0: 256 steps of 80.46 us = 20.6 ms, 1024 samples.
  opl2::Chip chip;
  chip.write_reg(0x04, 0x01);
  std::vector<int16_t> out(1024);
  chip.render(out.data(), 1019);
  EXPECT_EQ(chip.status(), 0x00);
  chip.render(out.data(), 5);
  EXPECT_EQ(chip.status(), 0xC0);
}

// Forwards to the emulated ports and keeps every status value read.
class StatusLog final : public platform::PortBackend {
 public:
  explicit StatusLog(opl2::EmulatedPorts& ports) : ports_(ports) {}
  void out(uint16_t port, uint8_t value) override { ports_.out(port, value); }
  uint8_t in(uint16_t port) override {
    const uint8_t value = ports_.in(port);
    reads.push_back(value);
    return value;
  }
  bool needs_bus_waits() const override { return ports_.needs_bus_waits(); }
  std::vector<uint8_t> reads;

 private:
  opl2::EmulatedPorts& ports_;
};

TEST(Detection, TimerOneRunsOutDuringTheWait) {
  opl2::Chip chip;
  opl2::EmulatedPorts ports(chip);
  StatusLog log(ports);
  platform::install_ports(&log);
  const int found = FM_DETECT();
  platform::install_ports(nullptr);

  EXPECT_EQ(found, 1);
  // status1, the 125 reads of the wait, status2 (no bus waits on the emulation).
  ASSERT_EQ(log.reads.size(), 127u);
  EXPECT_EQ(log.reads.front(), 0x00);
  EXPECT_EQ(log.reads.back(), 0xC0);
  // The flag comes up once, within one 80 us step of the start, and stays.
  size_t first_up = 0;
  while (first_up < log.reads.size() && log.reads[first_up] == 0x00) ++first_up;
  EXPECT_LE(first_up, 1u + 81u);
  for (size_t i = first_up; i < log.reads.size(); ++i) EXPECT_EQ(log.reads[i], 0xC0) << i;
  // The detection stops and masks both timers and resets the flags afterwards.
  EXPECT_EQ(chip.status(), 0x00);
}

TEST(Detection, AShortWaitSeesNoExpiry) {
  // The same sequence with a wait well under one 80 us step: preset 0xFE needs
  // two steps, so 80 reads cannot see it expire.
  opl2::Chip chip;
  opl2::EmulatedPorts ports(chip);
  auto write = [&](uint8_t reg, uint8_t value) {
    ports.out(0x388, reg);
    ports.out(0x389, value);
  };
  write(0x04, 0x60);
  write(0x04, 0x80);
  EXPECT_EQ(ports.in(0x388), 0x00);
  write(0x02, 0xFE);
  write(0x04, 0x21);
  uint8_t status = 0;
  for (int i = 0; i < 80; ++i) status = ports.in(0x388);
  EXPECT_EQ(status, 0x00);
  for (int i = 0; i < 90; ++i) status = ports.in(0x388);
  EXPECT_EQ(status, 0xC0);
}

}  // namespace
