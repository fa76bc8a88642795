// Speed of the audio outputs, as multiples of real time for the chip's
// 49 716 Hz stream fed in the sample clock's 497-sample blocks, and the heap
// allocations made during the timed loop (the steady state; the benchmark
// library's own show up as one or two) (counted by wrapping malloc,
// outside sanitizer builds): the resampler at the two qualities soxr offers
// above 16 bits, the WAV sink at 48 000 Hz and at the native rate, the
// register capture per write, and the waterfall at each speed setting.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/resampler.h"
#include "platform/opl2/chip_rate.h"
#include "platform/vgm/vgm_capture.h"
#include "platform/audio/waterfall_sink.h"
#include "platform/audio/wav_sink.h"
#include "platform/sample_clock.h"

#if defined(__SANITIZE_ADDRESS__)
#define MTHELL_COUNT_ALLOCS 0
#else
#define MTHELL_COUNT_ALLOCS 1
#endif

#if MTHELL_COUNT_ALLOCS
// glibc's own entry points: the wrappers below count and forward to them.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
std::atomic<uint64_t> g_allocs{0};
extern "C" void* malloc(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
uint64_t allocs() { return g_allocs.load(std::memory_order_relaxed); }
#else
uint64_t allocs() { return 0; }
#endif

namespace {

constexpr size_t kBlock = platform::SampleClock::kChunkSamples;

std::vector<int16_t> test_signal(size_t n) {
  // Seven tones of the speed-1 grid, as the chip sounds them, about its level.
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    for (int r = 2; r <= 8; ++r) v += 4000 * std::sin(2 * std::numbers::pi * (900 + 40 * r) * 0.99432 * i / opl2::kSampleRateHz);
    s[i] = static_cast<int16_t>(std::lround(v));
  }
  return s;
}

const std::vector<int16_t>& one_second() {
  static const std::vector<int16_t> s = test_signal(opl2::kSampleRateHz / kBlock * kBlock);
  return s;
}

std::string scratch(const char* name) { return "/tmp/mthell_audio_bench_" + std::to_string(getpid()) + "_" + name; }

// Runs `write_block` over one second of audio per iteration; reports real-time
// factor and allocations per block after a warm-up second.
template <typename F>
void run_blocks(benchmark::State& state, F&& write_block) {
  const auto& sig = one_second();
  for (size_t at = 0; at < sig.size(); at += kBlock) write_block(std::span<const int16_t>(sig.data() + at, kBlock));
  uint64_t blocks = 0;
  const uint64_t a0 = allocs();
  for (auto _ : state) {
    for (size_t at = 0; at < sig.size(); at += kBlock) write_block(std::span<const int16_t>(sig.data() + at, kBlock));
    blocks += sig.size() / kBlock;
  }
  state.counters["x_realtime"] = benchmark::Counter(double(sig.size()) / opl2::kSampleRateHz, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocs"] = double(allocs() - a0);
  state.counters["blocks"] = double(blocks);
}

void BM_Resampler(benchmark::State& state) {
  audio::Resampler r(opl2::kSampleRateHz, static_cast<uint32_t>(state.range(0)));
  std::vector<int16_t> out(r.max_output(kBlock));
  run_blocks(state, [&](std::span<const int16_t> in) {
    size_t used = 0;
    benchmark::DoNotOptimize(r.process(in, out, used));
  });
}
BENCHMARK(BM_Resampler)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// The same conversion at soxr's very high quality, for comparison.
void BM_SoxrVeryHigh(benchmark::State& state) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_t s = soxr_create(opl2::kSampleRateHz, 48000, 1, nullptr, &io, &q, nullptr);
  std::vector<int16_t> out(2048);
  run_blocks(state, [&](std::span<const int16_t> in) {
    size_t idone = 0, odone = 0;
    soxr_process(s, in.data(), in.size(), &idone, out.data(), out.size(), &odone);
  });
  soxr_delete(s);
}
BENCHMARK(BM_SoxrVeryHigh)->Unit(benchmark::kMillisecond);

void BM_WavSink(benchmark::State& state) {
  const std::string path = scratch("w.wav");
  audio::WavSink sink(static_cast<uint32_t>(state.range(0)));
  std::string error;
  if (!sink.open(path.c_str(), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  run_blocks(state, [&](std::span<const int16_t> in) { sink.write(in); });
  sink.finish();
  unlink(path.c_str());
}
BENCHMARK(BM_WavSink)->Arg(48000)->Arg(49716)->Unit(benchmark::kMillisecond);

// One register write every 10 ms of audio, a header update every second.
void BM_VgmCapture(benchmark::State& state) {
  const std::string path = scratch("c.vgm");
  platform::SilentSource silence{opl2::kSampleRateHz};
  platform::SampleClock clock(&silence);
  audio::VgmCapture cap(clock);
  std::string error;
  if (!cap.open(path.c_str(), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  uint64_t writes = 0;
  const uint64_t a0 = allocs();
  uint8_t v = 0;
  for (auto _ : state) {
    clock.delay(10);
    cap.on_register_write(0xB0, ++v);
    ++writes;
  }
  state.counters["allocs"] = double(allocs() - a0);
  state.counters["writes"] = double(writes);
  cap.finish();
  unlink(path.c_str());
}
BENCHMARK(BM_VgmCapture);

void BM_Waterfall(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  const double spacing[] = {0, 40, 20, 10, 5};
  const double column[] = {0, 25, 50, 150, 300};
  audio::WaterfallConfig cfg;
  cfg.spacing_hz = spacing[speed];
  cfg.column_ms = column[speed];
  cfg.lowest_hz = 900;
  cfg.highest_hz = 900 + 8 * cfg.spacing_hz;
  const std::string path = scratch("w.png");
  audio::WaterfallSink sink(cfg);
  std::string error;
  if (!sink.open(path.c_str(), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  run_blocks(state, [&](std::span<const int16_t> in) { sink.write(in); });
  state.counters["fft_size"] = double(sink.fft_size());
  state.counters["window_ms"] = 1000.0 * sink.window_samples() / opl2::kSampleRateHz;
  sink.finish();
  unlink(path.c_str());
}
BENCHMARK(BM_Waterfall)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
