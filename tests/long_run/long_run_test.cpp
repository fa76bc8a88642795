// Ten hours of program time: a message file sent over and over at every speed
// setting through the real console, sender, driver and chip. The sample count
// follows the waits exactly, nothing is allocated once the run is going, and
// the last message sounds as the first did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "console/callsign.h"
#include "console/console.h"
#include "state/modes.h"
#include "fm/fm_driver.h"
#include "mthell/char_time.h"
#include "platform/delay.h"
#include "platform/terminal/key_script.h"
#include "platform/keyboard.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"
#include "platform/ports.h"
#include "platform/sample_clock.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Every allocation in this test program is counted.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// GCC 12 for armhf takes free() in a replaced operator delete for a mismatch
// with the (equally replaced, malloc-based) operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr const char* kMessage = "CQ DE G4ABC ";
constexpr uint64_t kSegmentMs = 9'000'000;  // 2.5 hours per speed setting

// Keeps the audio of the first message and of the latest one, each from its
// first key-on; the buffers are allocated before the run.
class MessageSink final : public platform::AudioSink {
 public:
  explicit MessageSink(size_t n) : first_(n), latest_(n) {}
  void write(std::span<const int16_t> s) override {
    for (int16_t v : s) {
      if (count_ >= from_ && count_ - from_ < latest_.size()) latest_[count_ - from_] = v;
      ++count_;
    }
  }
  // A message starts at sample at: the one before it is complete.
  void message_starts(uint64_t at) {
    if (messages_++ == 1) first_ = latest_;
    from_ = at;
  }
  const std::vector<int16_t>& first() const { return messages_ > 1 ? first_ : latest_; }
  const std::vector<int16_t>& latest() const { return latest_; }

 private:
  std::vector<int16_t> first_, latest_;
  uint64_t count_ = 0, from_ = ~0ULL;
  uint64_t messages_ = 0;
};

// The program time of each message's first key-on: a key-on after a pause
// longer than any inside the message (a space and a leading gap are 13
// columns).
class MessageStarts final : public ToneObserver {
 public:
  MessageStarts(uint64_t pause_ms, MessageSink& sink) : pause_ms_(pause_ms), sink_(sink) {}
  void on_play(int, int, int, int) override {
    const uint64_t now = platform::elapsed_ms();
    if (count == 0 || now > last_play_ms + pause_ms_) {
      sink_.message_starts((now * opl2::kSampleRateHz + 500) / 1000);
      ++count;
    }
    last_play_ms = now;
  }
  void on_stop(int) override {}
  uint64_t last_play_ms = 0, count = 0;

 private:
  uint64_t pause_ms_;
  MessageSink& sink_;
};

// The level of each tone row in the second half of each column slot, as a
// receiver's decoder would read it, relative to a held tone.
std::vector<std::array<double, 9>> decode(const std::vector<int16_t>& audio, int speed, uint64_t column_ms) {
  static constexpr int spacing[] = {0, 40, 20, 10, 5};
  const size_t slot = static_cast<size_t>(column_ms * opl2::kSampleRateHz / 1000);
  std::vector<std::array<double, 9>> levels;
  for (size_t at = 0; at + slot <= audio.size(); at += slot) {
    std::array<double, 9> row{};
    const size_t from = at + slot / 2, n = slot - slot / 2;
    for (int r = 0; r < 9; ++r) {
      // The chip sounds every tone 0.57 % low.
      const double f = (900 + r * spacing[speed]) * 49716.0 / 50000.0;
      const double w = 2 * M_PI * f / opl2::kSampleRateHz;
      double s1 = 0, s2 = 0;
      for (size_t i = 0; i < n; ++i) {
        const double s0 = audio[from + i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
      row[r] = 2 * std::sqrt(power) / n / 4085.0;
    }
    levels.push_back(row);
  }
  return levels;
}

constexpr int kPauseColumns = 40;  // between two messages

uint64_t message_ms(int speed) {
  uint64_t ms = 0;
  for (const char* p = kMessage; *p; ++p) ms += mthell_char_ms(*p, speed, 0);
  return ms;
}

struct SpeedRun {
  uint64_t samples, elapsed_ms, messages, allocations_after_start;
  double worst_db;  // largest level difference of a cell, last message against the first
  int flipped;      // cells clearly lit in one and dark in the other
};

SpeedRun run_speed(int speed) {
  opl2::Chip chip;
  opl2::EmulatedPorts ports(chip);
  platform::SampleClock clock(&chip);
  const uint64_t column_ms = mthell_char_ms(255, speed, 0);
  MessageSink sink(static_cast<size_t>(message_ms(speed) * opl2::kSampleRateHz / 1000));
  clock.add_sink(&sink);
  MessageStarts starts(25 * column_ms, sink);
  platform::install_ports(&ports);
  platform::install_delay(&clock);
  fm_clear_shadows();
  fm_set_tone_observer(&starts);
  bl = 0;
  usblsb = 1;
  std::strcpy(callsign, "X");

  // The message again whenever the last one has gone, for 2.5 hours.
  const uint64_t period_ms = message_ms(speed) + kPauseColumns * column_ms;
  std::string script;
  for (int i = 1; i < speed; ++i) script += "<F4>";
  for (uint64_t t = 0; t + period_ms < kSegmentMs; t += period_ms) script += "<F8><wait " + std::to_string(period_ms) + ">";
  script += "<Esc>";
  platform::KeyScript keys;
  std::string error;
  EXPECT_TRUE(keys.parse(script, error)) << error;
  platform::install_keys(&keys);

  // Allocations from here on are counted once the first message has gone.
  struct AfterFirst final : platform::TickListener {
    explicit AfterFirst(const MessageStarts& s) : starts(s) {}
    void on_tick() override {
      if (!armed && starts.count >= 2) {
        armed = true;
        at_arm = allocations.load();
      }
    }
    const MessageStarts& starts;
    bool armed = false;
    uint64_t at_arm = 0;
  } after_first(starts);
  clock.add_listener(&after_first);

  EXPECT_EQ(console_main(), 1);
  const uint64_t allocated = allocations.load() - after_first.at_arm;

  SpeedRun r{};
  r.samples = clock.samples_rendered();
  r.elapsed_ms = clock.elapsed_ms();
  r.messages = starts.count;
  r.allocations_after_start = after_first.armed ? allocated : ~0ULL;
  // The last message against the first, as decoded: every cell that is
  // clearly lit or clearly dark in the one is so in the other, and their
  // levels agree.
  const auto first = decode(sink.first(), speed, column_ms);
  const auto last = decode(sink.latest(), speed, column_ms);
  r.worst_db = 0;
  for (size_t k = 0; k < first.size(); ++k)
    for (int row = 0; row < 9; ++row) {
      const double a = first[k][row], b = last[k][row];
      if (std::max(a, b) < 0.1) continue;  // below -20 dB: dark in both, or the faint edge of a stroke
      r.worst_db = std::max(r.worst_db, std::fabs(20 * std::log10(std::max(a, 1e-4) / std::max(b, 1e-4))));
      if ((a > 0.25) != (b > 0.25) && std::fabs(20 * std::log10(std::max(a, 1e-4) / 0.25)) > 3) ++r.flipped;
    }
  fm_set_tone_observer(nullptr);
  platform::install_keys(nullptr);
  platform::install_delay(nullptr);
  platform::install_ports(nullptr);
  return r;
}

TEST(LongRun, TenHoursAtEverySpeedWithoutDriftAllocationOrDecay) {
  const auto dir = std::filesystem::temp_directory_path() / ("mthell-long-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ofstream("CALLSIGN.TXT") << "G4ABC\n";
  std::ofstream("msg.txt") << kMessage;

  uint64_t total_ms = 0;
  for (int speed = 1; speed <= 4; ++speed) {
    const SpeedRun r = run_speed(speed);
    total_ms += r.elapsed_ms;
    std::printf("[ long run ] speed %d: %.2f h, %llu messages, %llu samples, %llu allocations after the "
                "first message, last vs first message: cells differ by %.2f dB at most, %d flipped\n",
                speed, r.elapsed_ms / 3.6e6, static_cast<unsigned long long>(r.messages),
                static_cast<unsigned long long>(r.samples),
                static_cast<unsigned long long>(r.allocations_after_start), r.worst_db, r.flipped);
    // Exactly round(T * 49.716) samples for T ms of waits.
    EXPECT_EQ(r.samples, (r.elapsed_ms * opl2::kSampleRateHz + 500) / 1000);
    const uint64_t column_ms = mthell_char_ms(255, speed, 0);
    EXPECT_GE(r.elapsed_ms, kSegmentMs - message_ms(speed) - (kPauseColumns + 1) * column_ms);
    EXPECT_LE(r.elapsed_ms, kSegmentMs + mthell_char_ms(255, speed, 0));
    EXPECT_EQ(r.messages, kSegmentMs / (message_ms(speed) + kPauseColumns * column_ms));
    EXPECT_EQ(r.allocations_after_start, 0u) << "speed " << speed;
    // The chip's envelope steps on a global counter, so two messages never
    // match sample for sample: on the steep part of a slow attack a cell's
    // level differs by up to a few dB between any two of them. What a
    // receiver decodes is the same.
    EXPECT_EQ(r.flipped, 0) << "speed " << speed;
    EXPECT_LT(r.worst_db, 4.0) << "speed " << speed;
  }
  EXPECT_GE(total_ms, 4 * kSegmentMs - 4 * 60'000);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

}  // namespace
