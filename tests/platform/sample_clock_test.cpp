// The sample clock: waits render exactly their share of audio, with the
// fraction carried, so that no sequence of waits drifts.
#include "platform/sample_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Counts samples and numbers them, so order and loss are visible.
class CountingSource final : public platform::AudioSource {
 public:
  void render(int16_t* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(next_++ & 0x3FFF);
  }
  uint32_t rate_hz() const override { return 49716; }
  uint64_t next_ = 0;
};

class CollectingSink final : public platform::AudioSink {
 public:
  void write(std::span<const int16_t> s) override { samples.insert(samples.end(), s.begin(), s.end()); }
  void finish() override { ++finished; }
  std::vector<int16_t> samples;
  int finished = 0;
};

uint64_t expected_samples(uint64_t total_ms) {
  return static_cast<uint64_t>(std::llround(total_ms * 49.716));
}

TEST(SampleClock, AnySequenceOfWaitsGivesRoundedTotalSamples) {
  CountingSource src;
  platform::SampleClock clock(&src);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> ms(0, 700);
  uint64_t total = 0;
  for (int i = 0; i < 5000; ++i) {
    const auto d = static_cast<uint16_t>(ms(rng));
    clock.delay(d);
    total += d;
    ASSERT_EQ(clock.samples_rendered(), expected_samples(total)) << "after " << total << " ms";
  }
  EXPECT_EQ(clock.elapsed_ms(), total);
}

TEST(SampleClock, TenHoursOfColumnWaitsDoNotDrift) {
  // 25 ms columns for ten hours: 1 440 000 waits. Without rendering cost: a
  // source that writes nothing would be cheating, so count only.
  class NullSource final : public platform::AudioSource {
   public:
    void render(int16_t*, size_t) override {}
    uint32_t rate_hz() const override { return 49716; }
  } src;
  platform::SampleClock clock(&src);
  for (int i = 0; i < 1440000; ++i) clock.delay(25);
  EXPECT_EQ(clock.samples_rendered(), 49716ULL * 36000);
}

TEST(SampleClock, SinksGetEverySampleInOrderAndLevelScales) {
  CountingSource src;
  platform::SampleClock clock(&src);
  CollectingSink a, b;
  clock.add_sink(&a);
  clock.add_sink(&b);
  for (uint16_t d : {3, 1000, 0, 17, 25}) clock.delay(d);
  ASSERT_EQ(a.samples.size(), expected_samples(1045));
  EXPECT_EQ(a.samples, b.samples);
  for (size_t i = 0; i < a.samples.size(); ++i) ASSERT_EQ(a.samples[i], static_cast<int16_t>(i & 0x3FFF));
  clock.finish();
  EXPECT_EQ(a.finished, 1);

  CountingSource src2;
  platform::SampleClock quiet(&src2);
  CollectingSink c;
  quiet.add_sink(&c);
  quiet.set_level_db(-6.0206);  // one half
  quiet.delay(10);
  for (size_t i = 0; i < c.samples.size(); ++i) ASSERT_NEAR(c.samples[i], (i & 0x3FFF) / 2.0, 1.0);
}

TEST(SampleClock, ListenersTickDuringLongWaits) {
  class Ticks final : public platform::TickListener {
   public:
    void on_tick() override { ++n; }
    int n = 0;
  } ticks;
  CountingSource src;
  platform::SampleClock clock(&src);
  clock.add_listener(&ticks);
  clock.delay(5400);  // the longest single wait of the sender
  EXPECT_GE(ticks.n, 5400 / 11);
}

}  // namespace
