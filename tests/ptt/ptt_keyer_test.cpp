// The keyer's timing on the program's own clock: keyed before the signal with
// the lead in silence, held through pauses up to the hang time, let go after
// the release, the queued audio and the tail; failures never leave it keyed.
#include "platform/ptt/ptt_keyer.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>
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

// What shows the keying (the TX mark) is told of each switch at once: the
// rig keyed, the mark up, before the lead and its first tick, on which an
// ending signal may be acted on.
TEST_F(KeyerTest, EachSwitchIsToldAtOnceBeforeTheLead) {
  PttKeyer& ptt = keyer({500, 200, 0, 50});
  std::vector<std::pair<bool, uint64_t>> told;
  ptt.set_switch_hook([&] { told.emplace_back(ptt.keyed(), clock.samples_rendered()); });
  idle_ms(100);
  const uint64_t before = clock.samples_rendered();
  signal_ms(100);
  idle_ms(1000);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], std::make_pair(true, before));
  EXPECT_FALSE(told[1].first);
  EXPECT_EQ(told[1].second, driver.calls[1].at_samples);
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

// A switch that fails leaves the rig's state unknown: said at once, and the
// rig asked to let go at once; once it has, keying goes on with the next
// signal (the one under way goes on unkeyed).
TEST_F(KeyerTest, RigRefusingToKeyIsToldAtOnceAndAskedToLetGo) {
  driver.fail_on = true;
  PttKeyer& ptt = keyer({200, 200, 1000, 50});
  const uint64_t before = clock.samples_rendered();
  ptt.begin_signal();
  EXPECT_EQ(clock.samples_rendered(), before) << "no lead without keying";
  EXPECT_EQ(ptt.failure(), "rig refused on");
  EXPECT_NE(ptt.take_notice().find("rig refused on; the transmitter may be keyed"), std::string::npos);
  // It may have keyed after all: it is told to let go at once, and took it.
  ASSERT_EQ(driver.calls.size(), 2u);
  EXPECT_FALSE(driver.calls[1].on);
  EXPECT_FALSE(ptt.failed());
  EXPECT_NE(ptt.take_notice().find("answers again and reads unkeyed"), std::string::npos);
  ptt.end_signal();
  driver.fail_on = false;
  signal_ms(350);
  ASSERT_EQ(driver.calls.size(), 3u);
  EXPECT_TRUE(driver.calls[2].on);
  EXPECT_TRUE(ptt.keyed());
  ptt.release();
  EXPECT_FALSE(driver.keyed);
}

TEST_F(KeyerTest, RigRefusingToLetGoIsTakenAnewAtRest) {
  PttKeyer& ptt = keyer({0, 0, 0, 0});
  signal_ms(100);
  driver.fail_off = true;
  idle_ms(400);
  EXPECT_EQ(ptt.failure(), "rig refused off");
  // Asked again at once: it still refuses, so it is opened anew (which
  // leaves it unkeyed).
  EXPECT_EQ(driver.opens, 1);
  EXPECT_FALSE(driver.keyed);
  EXPECT_FALSE(ptt.failed());
  driver.fail_off = false;
  ptt.release();
  EXPECT_FALSE(ptt.left_unsure());
}

// A rig that has gone (its daemon killed): asked again after 1 s, then 2 s,
// then every 4 s of program time, keyed nothing meanwhile; keyed again with
// the lead, the signal under way waiting for it, once it answers.
TEST_F(KeyerTest, RigGoneIsAskedAgainWithABackOffAndKeyedAgainOnceItAnswers) {
  PttKeyer& ptt = keyer({200, 200, 1000, 50});
  ptt.begin_signal();
  driver.gone = true;
  const uint64_t lost = clock.samples_rendered();
  ptt.end_signal();
  idle_ms(2000);  // within the hang the off fails
  EXPECT_TRUE(ptt.failed());
  EXPECT_NE(ptt.take_notice().find("rig gone; the transmitter may be keyed"), std::string::npos);
  ptt.begin_signal();
  EXPECT_FALSE(ptt.keyed()) << "keyed while its state is unknown";
  ptt.end_signal();
  driver.opens = 0;
  std::vector<double> tries;
  const size_t first = driver.calls.size();
  for (int t = 0; t < 12000; t += 25) {
    platform::delay(25);
    if (driver.calls.size() > first + tries.size()) tries.push_back(ms_of(driver.calls.back().at_samples - lost));
  }
  ASSERT_GE(tries.size(), 4u);
  // Each try after the one before: 1, 2, 4, 4 s (within a tick).
  const double gaps[] = {2000, 4000, 4000};
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(tries[i + 1] - tries[i], gaps[i], 12.0) << i;
  EXPECT_TRUE(ptt.failed());
  driver.gone = false;
  idle_ms(4100);
  EXPECT_FALSE(ptt.failed());
  EXPECT_NE(ptt.take_notice().find("answers again and reads unkeyed"), std::string::npos);
  const uint64_t before = clock.samples_rendered();
  ptt.begin_signal();
  EXPECT_TRUE(ptt.keyed());
  EXPECT_EQ(clock.samples_rendered() - before, ms_to_samples(200)) << "the lead";
  ptt.end_signal();
  ptt.release();
  EXPECT_FALSE(ptt.left_unsure());
}

TEST_F(KeyerTest, RigStillGoneAtTheEndLeavesItUnsure) {
  PttKeyer& ptt = keyer({0, 0, 0, 0});
  ptt.begin_signal();
  driver.gone = true;
  ptt.release();
  EXPECT_TRUE(ptt.left_unsure());
  // Asked to let go once more at the end.
  EXPECT_FALSE(driver.calls.back().on);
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
  // Keyed at the stop, but the rig refuses when the program continues: told,
  // asked to let go, and no lead is waited for.
  ptt.begin_signal();
  ptt.pause();
  driver.fail_on = true;
  EXPECT_EQ(ptt.resume(), 0);
  EXPECT_EQ(ptt.failure(), "rig refused on");
  EXPECT_FALSE(ptt.keyed());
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

// The rig let go behind the keyer's back (its guard's watchdog): within a
// signal it is keyed again at the next tick, the lead passing in real time;
// within the hang the next signal keys the same way; once the hang has run
// out as it would have, the next signal keys as any other, the lead in
// program time. Program time never differs from a run in which nothing
// happened.
struct LetGoCase {
  const char* name;
  bool in_signal;      // let go in the middle of a signal, else in the hang after it
  int idle_after_ms;   // then idle this long before the next signal (in the hang case)
  bool lead_in_program_time;
};
void PrintTo(const LetGoCase& c, std::ostream* os) { *os << c.name; }

class KeyerLetGo : public KeyerTest, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(KeyerLetGo, KeysAgainBeforeTheSignalGoesOn) {
  const LetGoCase& c = GetParam();
  PttKeyer& ptt = keyer({300, 200, 1000, 50});
  ptt.begin_signal();
  platform::delay(100);
  if (!c.in_signal) ptt.end_signal();
  platform::delay(50);
  ptt.let_go("let go");
  EXPECT_EQ(ptt.take_notice(), "let go");
  EXPECT_FALSE(ptt.keyed());
  const size_t calls = driver.calls.size();
  ASSERT_EQ(calls, 1u) << "the keyer did not switch: the rig was let go by another";
  if (c.in_signal) {
    platform::delay(10);  // the next tick
    ASSERT_EQ(driver.calls.size(), 2u);
    EXPECT_TRUE(driver.calls[1].on);
    EXPECT_TRUE(ptt.keyed());
    ptt.end_signal();
    return;
  }
  idle_ms(c.idle_after_ms);
  EXPECT_EQ(driver.calls.size(), 1u) << "nothing to let go in the hang";
  const uint64_t before = clock.samples_rendered();
  ptt.begin_signal();
  ASSERT_EQ(driver.calls.size(), 2u);
  EXPECT_TRUE(driver.calls[1].on);
  EXPECT_EQ(clock.samples_rendered() - before, c.lead_in_program_time ? ms_to_samples(300) : 0u);
  ptt.end_signal();
  ptt.release();
}

INSTANTIATE_TEST_SUITE_P(Moments, KeyerLetGo,
                         ::testing::Values(LetGoCase{"in_a_signal", true, 0, false},
                                           LetGoCase{"in_the_hang", false, 500, false},
                                           LetGoCase{"after_the_hang", false, 2000, true}),
                         [](const ::testing::TestParamInfo<LetGoCase>& row) { return row.param.name; });

// The sound card gone while keyed: let go after the tail, nothing keyed while
// it is away; back while a signal is under way: keyed again at once.
TEST_F(KeyerTest, CardGoneLetsGoAfterTheTailAndItsReturnKeysAgain) {
  PttKeyer& ptt = keyer({300, 200, 1000, 50});
  ptt.begin_signal();
  const uint64_t gone = clock.samples_rendered();
  ptt.set_card_playing(false);
  for (int i = 0; i < 40 && ptt.keyed(); ++i) platform::delay(10);
  ASSERT_EQ(driver.calls.size(), 2u);
  EXPECT_FALSE(driver.calls[1].on);
  const double after = ms_of(driver.calls[1].at_samples - gone);
  EXPECT_GE(after, 200 - 0.03);
  EXPECT_LE(after, 200 + 10.0);
  EXPECT_NE(ptt.take_notice().find("the sound card has gone"), std::string::npos);
  ptt.end_signal();
  ptt.begin_signal();
  EXPECT_FALSE(ptt.keyed()) << "keyed with no card";
  ptt.set_card_playing(true);
  EXPECT_TRUE(ptt.keyed());
  EXPECT_NE(ptt.take_notice().find("the sound card is back"), std::string::npos);
  ptt.end_signal();
  ptt.release();
}

// A keying longer than the time-out ends then, on the tick; nothing is keyed
// until the operator goes on.
TEST_F(KeyerTest, TimeOutEndsTheKeyingAndHoldsItUntilGoOn) {
  PttTiming timing{200, 200, 1000, 50};
  timing.timeout_ms = 5000;
  PttKeyer& ptt = keyer(timing);
  ptt.begin_signal();
  const uint64_t on = driver.calls[0].at_samples;
  for (int i = 0; i < 100; ++i) platform::delay(100);
  ASSERT_EQ(driver.calls.size(), 2u);
  const double keyed_ms = ms_of(driver.calls[1].at_samples - on);
  EXPECT_GE(keyed_ms, 5000 - 0.03);
  EXPECT_LE(keyed_ms, 5000 + 10.0);
  EXPECT_TRUE(ptt.timed_out());
  EXPECT_NE(ptt.take_notice().find("(--ptt-timeout)"), std::string::npos);
  EXPECT_EQ(ptt.take_notice(), "") << "one line";
  ptt.end_signal();
  idle_ms(3000);
  signal_ms(100);
  EXPECT_EQ(driver.calls.size(), 2u) << "keyed again while held";
  ptt.go_on();
  signal_ms(100);
  EXPECT_EQ(driver.calls.size(), 3u);
  ptt.release();
}

// A rig that can be read back is asked every 2 s of program time: one that
// stops answering while idle, or reads unkeyed while keyed (its daemon
// started anew), is said then, not at the next switch, and handled as a
// failed switch: asked to let go, then keyed again.
struct Disagreement {
  const char* name;
  bool keyed;         // keyed (in a signal) when it happens
  bool gone;          // the rig stops answering, else it reads unkeyed
  const char* told;
};
void PrintTo(const Disagreement& d, std::ostream* os) { *os << d.name; }

class KeyerCheck : public KeyerTest, public ::testing::WithParamInterface<Disagreement> {};

TEST_P(KeyerCheck, RigIsAskedNowAndThenAndADisagreementIsSaidAtOnce) {
  const Disagreement& d = GetParam();
  driver.can_read = true;
  PttKeyer& ptt = keyer({200, 200, 1000, 50});
  if (d.keyed) ptt.begin_signal();
  idle_ms(500);
  EXPECT_EQ(ptt.take_notice(), "") << "a rig that agrees is left alone";
  if (d.gone) {
    driver.gone = true;
  } else {
    driver.reads = false;
  }
  const uint64_t from = clock.samples_rendered();
  std::string said;
  while (said.empty() && clock.samples_rendered() - from < ms_to_samples(3000)) {
    platform::delay(10);
    said = ptt.take_notice();
  }
  EXPECT_NE(said.find(d.told), std::string::npos) << said;
  EXPECT_LE(ms_of(clock.samples_rendered() - from), 2000 + 10.0);
  EXPECT_FALSE(ptt.keyed());
  driver.gone = false;
  driver.reads.reset();
  idle_ms(5000);
  EXPECT_FALSE(ptt.failed());
  if (d.keyed) {
    EXPECT_TRUE(ptt.keyed()) << "keyed again within the signal";
    ptt.end_signal();
  }
  ptt.release();
  EXPECT_FALSE(ptt.left_unsure());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyerCheck,
                         ::testing::Values(Disagreement{"gone_while_idle", false, true, "rig gone"},
                                           Disagreement{"gone_while_keyed", true, true, "rig gone"},
                                           Disagreement{"unkeyed_while_keyed", true, false,
                                                        "reads unkeyed though it was keyed"}),
                         [](const ::testing::TestParamInfo<Disagreement>& row) { return row.param.name; });

}  // namespace
