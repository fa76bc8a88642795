// Rendering speed of the emulated OPL2 on the busy pattern of the tune-up
// signal: 7 piano channels at 980, 1020, ..., 1220 Hz keyed on for 250 ms
// and off for 100 ms, every channel played again every 25 ms while it sounds
// (key-on stays 1), for 60 s of audio. Compared with Nuked OPL3 where it is
// available; prints both as multiples of real time and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/opl2/opl2_chip.h"

#ifdef MTHELL_HAVE_NUKED
extern "C" {
#include <adplug/nukedopl.h>
}
#endif

namespace {

constexpr double kAudioSeconds = 60.0;
constexpr int kToneChannels = 7;

uint64_t sample_at_ms(uint64_t t_ms) { return t_ms * opl2::kSampleRateHz / 1000; }

int op_offset(int ch, int op) { return ch + (ch >= 3 ? 5 : 0) + (ch >= 6 ? 5 : 0) + (op ? 3 : 0); }

// Drives any chip with the program's own register writes: reset, the piano
// voice on channels 0 to 6, then the tune-up pattern.
template <typename ChipT>
void play_busy_pattern(ChipT& chip, std::vector<int16_t>& buffer) {
  for (int reg = 0x01; reg <= 0xF5; ++reg) chip.write(reg, 0);
  chip.write(0x01, 0x20);
  for (int ch = 0; ch < kToneChannels; ++ch) {
    const uint8_t voice[][2] = {{0x20, 0x00}, {0x20, 0x21}, {0x40, 0x3F}, {0x40, 0x00}, {0x60, 0x00},
                                {0x60, 0x5F}, {0x80, 0x00}, {0x80, 0x07}, {0xE0, 0x00}, {0xE0, 0x00}};
    for (int i = 0; i < 10; ++i) chip.write(voice[i][0] + op_offset(ch, i % 2), voice[i][1]);
    chip.write(0xC0 + ch, 0x00);
  }
  const uint64_t total = sample_at_ms(static_cast<uint64_t>(kAudioSeconds * 1000));
  uint64_t rendered = 0;
  auto render_until = [&](uint64_t t_ms) {
    const uint64_t until = std::min(sample_at_ms(t_ms), total);
    if (until > rendered) {
      chip.render(buffer.data(), static_cast<size_t>(until - rendered));
      rendered = until;
    }
  };
  // Block and F-number as the driver computes them (for 50 000 Hz).
  uint8_t reg_a0[kToneChannels], reg_b0[kToneChannels];
  for (int ch = 0; ch < kToneChannels; ++ch) {
    uint32_t fnum = static_cast<uint32_t>(980 + 40 * ch) * 65536u / 3125u;
    uint32_t block = 0;
    while (fnum > 1023) {
      fnum >>= 1;
      ++block;
    }
    reg_a0[ch] = static_cast<uint8_t>(fnum & 0xFF);
    reg_b0[ch] = static_cast<uint8_t>(0x20 | (block << 2) | (fnum >> 8));
  }
  // One tune-up block every 350 ms until the audio is long enough.
  for (uint64_t block_ms = 0; rendered < total; block_ms = block_ms + 350) {
    for (uint64_t at_ms = 0; at_ms < 250; at_ms += 25) {
      for (int ch = 0; ch < kToneChannels; ++ch) {
        chip.write(0x20 + op_offset(ch, 0), 0x00);
        chip.write(0x20 + op_offset(ch, 1), 0x21);
        chip.write(0x40 + op_offset(ch, 1), 0x00);
        chip.write(0xA0 + ch, reg_a0[ch]);
        chip.write(0xB0 + ch, reg_b0[ch]);
      }
      render_until(block_ms + at_ms + 25);
    }
    for (int ch = 0; ch < kToneChannels; ++ch) chip.write(0xB0 + ch, reg_b0[ch] & 0xDF);
    render_until(block_ms + 350);
  }
}

struct OurChip {
  opl2::Chip chip;
  void write(int reg, int value) { chip.write_reg(static_cast<uint8_t>(reg), static_cast<uint8_t>(value)); }
  void render(int16_t* out, size_t n) { chip.render(out, n); }
};

#ifdef MTHELL_HAVE_NUKED
struct NukedChip {
  opl3_chip chip;
  NukedChip() { OPL3_Reset(&chip, opl2::kSampleRateHz); }
  void write(int reg, int value) { OPL3_WriteReg(&chip, static_cast<uint16_t>(reg), static_cast<uint8_t>(value)); }
  void render(int16_t* out, size_t n) {
    int16_t frame[2];
    for (size_t i = 0; i < n; ++i) {
      OPL3_Generate(&chip, frame);
      out[i] = frame[1];
    }
  }
};
#endif

template <typename ChipT>
void BM_busy_pattern(benchmark::State& state) {
  std::vector<int16_t> buffer(sample_at_ms(400));
  for (auto _ : state) {
    auto chip = std::make_unique<ChipT>();
    play_busy_pattern(*chip, buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_real_time"] =
      benchmark::Counter(kAudioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_busy_pattern<OurChip>)->Name("opl2_busy_pattern/ours")->Unit(benchmark::kMillisecond);
#ifdef MTHELL_HAVE_NUKED
BENCHMARK(BM_busy_pattern<NukedChip>)->Name("opl2_busy_pattern/nuked")->Unit(benchmark::kMillisecond);
#endif

// Console output as usual, and the multiples of real time kept for the summary.
class RealTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("x_real_time");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        x_real_time[run.benchmark_name()] = it->second.value;
      }
    }
  }
  std::map<std::string, double> x_real_time;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.x_real_time.find("opl2_busy_pattern/ours");
  const auto nuked = reporter.x_real_time.find("opl2_busy_pattern/nuked");
  if (ours != reporter.x_real_time.end()) std::printf("ours:  %.0fx real time\n", ours->second);
  if (nuked != reporter.x_real_time.end()) std::printf("nuked: %.0fx real time\n", nuked->second);
  if (ours != reporter.x_real_time.end() && nuked != reporter.x_real_time.end() && nuked->second > 0) {
    std::printf("ratio: %.1fx\n", ours->second / nuked->second);
  }
  return 0;
}
