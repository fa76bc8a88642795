// The keyer's timing on the program's own clock: keyed before the signal with
// the lead in silence, held through pauses up to the hang time, let go after
// the release, the queued audio and the tail; failures never leave it keyed.
#include "platform/ptt/ptt_keyer.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "platform/delay.h"
#include "platform/opl2/chip_rate.h"
#include "ptt/fake_driver.h"

namespace {

uint64_t ms_to_samples(uint64_t ms) { return (ms * opl2::kSampleRateHz + 500) / 1000; }

using ptt::PttKeyer;
using ptt::PttTiming;

class KeyerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.add_listener(&ticks);
    platform::install_delay(&clock);
  }
  void TearDown() override { platform::install_delay(nullptr); }

  // Builds the keyer and puts it on the clock's ticks.
  PttKeyer& keyer(const PttTiming& timing) {
    k = std::make_unique<PttKeyer>(driver, timing, clock);
    ticks.keyer = k.get();
    return *k;
  }
  // The console idles in waits of one column time.
  void idle_ms(int ms) {
    for (int t = 0; t < ms; t += 25) platform::delay(25);
  }
  // A stretch of signal that takes `ms` of program time.
  void signal_ms(int ms) {
    k->begin_signal();
    platform::delay(static_cast<uint16_t>(ms));
    k->end_signal();
  }
  double ms_of(uint64_t samples) const { return samples * 1000.0 / opl2::kSampleRateHz; }

  struct Ticks final : platform::TickListener {
    void on_tick() override {
      if (keyer) keyer->on_tick();
    }
    PttKeyer* keyer = nullptr;
  } ticks;
  platform::SilentSource silence{opl2::kSampleRateHz};
  platform::SampleClock clock{&silence};
  ptt_test::FakeDriver driver{clock};
  std::unique_ptr<PttKeyer> k;
};

TEST_F(KeyerTest, KeysThenLetsTheLeadPassBeforeTheSignal) {
  for (int lead_ms : {0, 200, 1234}) {
    SCOPED_TRACE(lead_ms);
    driver.calls.clear();
    PttKeyer& ptt = keyer({lead_ms, 200, 1000, 50});
    idle_ms(500);
    const uint64_t before = clock.samples_rendered();
    ptt.begin_signal();
    ASSERT_EQ(driver.calls.size(), 1u);
    EXPECT_TRUE(driver.calls[0].on);
    EXPECT_EQ(driver.calls[0].at_samples, before);
    // The lead passes inside begin_signal(): the signal starts lead ms later.
    EXPECT_EQ(clock.samples_rendered() - before, ms_to_samples(lead_ms));
    ptt.end_signal();
    ptt.release();
  }
}

TEST_F(KeyerTest, PausesShorterThanTheHangKeepItKeyedWithoutAnotherLead) {
  PttKeyer& ptt = keyer({200, 200, 1000, 50});
  signal_ms(350);
  idle_ms(975);  // the operator pauses, just under the hang
  const uint64_t before = clock.samples_rendered();
  ptt.begin_signal();
  EXPECT_EQ(clock.samples_rendered(), before) << "no second lead while keyed";
  ptt.end_signal();
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_TRUE(ptt.keyed());
}

struct OffCase {
  const char* name;
  PttTiming timing;
  int quiet_ms;  // from the end of the last signal to PTT off
};
void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

class KeyerOff : public KeyerTest, public ::testing::WithParamInterface<OffCase> {};

TEST_P(KeyerOff, LetsGoOnTheFirstTickAfterHangReleaseQueueAndTail) {
  const OffCase& c = GetParam();
  PttKeyer& ptt = keyer(c.timing);
  signal_ms(350);
  const uint64_t end = clock.samples_rendered();
  idle_ms(c.quiet_ms + 2000);
  ASSERT_EQ(driver.calls.size(), 2u);
  ASSERT_FALSE(driver.calls[1].on);
  const double quiet = ms_of(driver.calls[1].at_samples - end);
  // Never early; at most one tick (497 samples, 10 ms) late.
  EXPECT_GE(quiet, c.quiet_ms - 0.03);
  EXPECT_LE(quiet, c.quiet_ms + 10.0);
  EXPECT_FALSE(ptt.keyed());
}

INSTANTIATE_TEST_SUITE_P(
    Timings, KeyerOff,
    ::testing::Values(
        // hang + the device's queued audio + tail
        OffCase{"defaults", {200, 200, 1000, 50}, 1250},
        // Without hang and tail the release of the last tone still goes out.
        OffCase{"nothing_asked", {0, 0, 0, 0}, 300},
        OffCase{"short_hang", {200, 200, 100, 50}, 550},
        OffCase{"long_hang", {0, 0, 5000, 20}, 5020},
        OffCase{"long_queue_and_tail", {200, 1500, 0, 1000}, 2800}),
    [](const ::testing::TestParamInfo<OffCase>& row) { return row.param.name; });

TEST_F(KeyerTest, StaysKeyedThroughALongSignal) {
  PttKeyer& ptt = keyer({0, 0, 0, 0});
  ptt.begin_signal();
  for (int i = 0; i < 400; ++i) platform::delay(100);  // 40 s of tune-up
  EXPECT_TRUE(ptt.keyed());
  ptt.end_signal();
  idle_ms(400);
  EXPECT_FALSE(ptt.keyed());
  EXPECT_EQ(driver.calls.size(), 2u);
}

TEST_F(KeyerTest, WindDownLetsTheLastToneAndTheTailGoOut) {
  PttKeyer& ptt = keyer({200, 200, 1000, 50});
  signal_ms(350);
  const uint64_t end = clock.samples_rendered();
  ptt.wind_down();
  const double waited = ms_of(clock.samples_rendered() - end);
  EXPECT_GE(waited, PttKeyer::kReleaseMs + 200 - 0.03);
  EXPECT_LT(waited, PttKeyer::kReleaseMs + 200 + 1.0);
  EXPECT_TRUE(ptt.keyed()) << "the audio still has to drain";
  ptt.release();
  EXPECT_FALSE(driver.keyed);
  EXPECT_EQ(driver.closes, 1);
  // Once the time has passed, or when not keyed, there is nothing to wait for.
  const uint64_t now = clock.samples_rendered();
  ptt.wind_down();
  EXPECT_EQ(clock.samples_rendered(), now);
}

TEST_F(KeyerTest, ReleaseUnkeysOnceAndKeysNoMore) {
  PttKeyer& ptt = keyer({200, 200, 1000, 50});
  ptt.begin_signal();  // an exit in the middle of a character
  ptt.release();
  ptt.release();
  EXPECT_FALSE(driver.keyed);
  EXPECT_EQ(driver.calls.size(), 2u);
  EXPECT_EQ(driver.closes, 1);
  ptt.end_signal();
  ptt.begin_signal();
  EXPECT_EQ(driver.calls.size(), 2u);
}

TEST_F(KeyerTest, RigRefusingToKeyIsToldOnceAndNeverAskedToKeyAgain) {
  driver.fail_on = true;
  PttKeyer& ptt = keyer({200, 200, 1000, 50});
  const uint64_t before = clock.samples_rendered();
  ptt.begin_signal();
  EXPECT_EQ(clock.samples_rendered(), before) << "no lead without keying";
  EXPECT_TRUE(ptt.failed());
  EXPECT_EQ(ptt.failure(), "rig refused on");
  // It may have keyed after all: it is told to let go at once.
  ASSERT_EQ(driver.calls.size(), 2u);
  EXPECT_FALSE(driver.calls[1].on);
  ptt.end_signal();
  signal_ms(350);
  idle_ms(2000);
  EXPECT_EQ(driver.calls.size(), 2u);
  ptt.release();
  ASSERT_EQ(driver.calls.size(), 3u);
  EXPECT_FALSE(driver.calls[2].on);
}

TEST_F(KeyerTest, RigRefusingToLetGoIsAskedAgainAtTheEnd) {
  PttKeyer& ptt = keyer({0, 0, 0, 0});
  signal_ms(100);
  driver.fail_off = true;
  idle_ms(400);
  EXPECT_TRUE(ptt.failed());
  EXPECT_EQ(ptt.failure(), "rig refused off");
  const size_t asked = driver.calls.size();
  EXPECT_GE(asked, 3u);  // on, off, off again
  driver.fail_off = false;
  ptt.release();
  EXPECT_EQ(driver.calls.size(), asked + 1);
  EXPECT_FALSE(driver.keyed);
}

TEST_F(KeyerTest, LogHoldsEachSwitchWithItsProgramTime) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  PttKeyer& ptt = keyer({200, 200, 0, 0});
  ptt.set_log(log);
  idle_ms(1000);
  signal_ms(350);
  idle_ms(1000);
  std::rewind(log);
  double on_ms = 0, off_ms = 0;
  char on[8] = {}, off[8] = {};
  ASSERT_EQ(std::fscanf(log, "%lf %7s %lf %7s", &on_ms, on, &off_ms, off), 4);
  EXPECT_STREQ(on, "on");
  EXPECT_STREQ(off, "off");
  EXPECT_NEAR(on_ms, 1000.0, 0.03);
  // 1000 + lead 200 + signal 350, then the release guard and the tail.
  EXPECT_GE(off_ms, 1550.0 + 500.0 - 0.03);
  EXPECT_LE(off_ms, 1550.0 + 500.0 + 10.0);
  std::fclose(log);
}

// A stop of the program (job control) in the middle of a character: the rig
// goes at once and comes back when the program continues, the lead then
// passing in real time (none of it in program time), and the rest of the
// signal and the tail go on as if there had been no stop.
TEST_F(KeyerTest, StopLetsGoAndContinuingKeysAgainWithTheLead) {
  PttKeyer& ptt = keyer({300, 200, 1000, 50});
  ptt.begin_signal();
  platform::delay(100);
  const uint64_t at = clock.samples_rendered();
  ptt.pause();
  ASSERT_EQ(driver.calls.size(), 2u);
  EXPECT_FALSE(driver.calls[1].on);
  EXPECT_FALSE(driver.keyed);
  EXPECT_FALSE(ptt.keyed());
  EXPECT_EQ(ptt.resume(), 300) << "the lead, in real time";
  ASSERT_EQ(driver.calls.size(), 3u);
  EXPECT_TRUE(driver.calls[2].on);
  EXPECT_EQ(driver.calls[2].at_samples, at) << "program time stood still";
  EXPECT_TRUE(ptt.keyed());
  platform::delay(100);
  ptt.end_signal();
  idle_ms(1000);
  EXPECT_TRUE(ptt.keyed()) << "the hang runs from the end of the signal";
  idle_ms(1000);
  EXPECT_FALSE(ptt.keyed());
  EXPECT_EQ(driver.calls.size(), 4u);
}

TEST_F(KeyerTest, StopWhileUnkeyedOrFailedKeysNothing) {
  PttKeyer& ptt = keyer({300, 200, 0, 0});
  ptt.pause();
  EXPECT_EQ(ptt.resume(), 0);
  EXPECT_TRUE(driver.calls.empty());
  // Keyed at the stop, but the rig refuses when the program continues: told
  // once, and no lead is waited for.
  ptt.begin_signal();
  ptt.pause();
  driver.fail_on = true;
  EXPECT_EQ(ptt.resume(), 0);
  EXPECT_TRUE(ptt.failed());
  EXPECT_FALSE(driver.keyed);
  // Released over the stop (the program ended): nothing comes back.
  driver.fail_on = false;
  PttKeyer& again = keyer({300, 200, 0, 0});
  again.begin_signal();
  again.pause();
  again.release();
  const size_t calls = driver.calls.size();
  EXPECT_EQ(again.resume(), 0);
  EXPECT_EQ(driver.calls.size(), calls);
}

}  // namespace
