// The receive input beside the transmitter, as the console drives them: a
// tone played on the card at the target latency, the input read on every
// tick of the clock and resampled to the tape's rate. Reports the frames the
// input delivered per second of the wall clock against its nominal rate
// (rate_err_pct), what the sound server says it produced for the capture,
// and every frame lost (ring overruns, holes). Runs in real time:
//   MTHELL_BENCH_SECONDS    length of each run (default 10)
//   MTHELL_BENCH_DEVICE     output device name or part of it (default: the default device)
//   MTHELL_BENCH_RX_DEVICE  input device name or part of it (default: the default input)
//   MTHELL_BENCH_LATENCY_MS the output's target latency (default 50; 0: no output)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/device_sink.h"
#include "platform/audio/device_source.h"
#include "platform/opl2/chip_rate.h"
#include "bench/bench_env.h"
#include "platform/sample_clock.h"
#include "receive/rx_setting.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::env_int;
using bench::env_str;

class SineSource final : public platform::AudioSource {
 public:
  uint32_t rate_hz() const override { return opl2::kSampleRateHz; }
  void render(int16_t* out, size_t n) override {
    for (size_t i = 0; i < n; ++i, ++t_)
      out[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 893.6 * static_cast<double>(t_) /
                                                                 opl2::kSampleRateHz)));
  }

 private:
  uint64_t t_ = 0;
};

class Reader final : public platform::TickListener {
 public:
  explicit Reader(audio::DeviceSource& source) : source_(source) {}
  void on_tick() override {
    buf_.clear();
    source_.read(buf_);
    tape_samples += buf_.size();
    if (!source_.take_message().empty()) ++notices;
  }
  uint64_t tape_samples = 0;
  int notices = 0;

 private:
  audio::DeviceSource& source_;
  std::vector<int16_t> buf_;
};

void BM_CaptureBesideTheOutput(benchmark::State& state) {
  const int seconds = env_int("MTHELL_BENCH_SECONDS", 10);
  const int latency_ms = env_int("MTHELL_BENCH_LATENCY_MS", audio::kDefaultLatencyMs);
  SineSource sine;
  platform::SampleClock clock(&sine);
  audio::DeviceSink out;
  std::string error;
  if (latency_ms > 0) {
    if (!out.open(env_str("MTHELL_BENCH_DEVICE"), latency_ms, error)) {
      state.SkipWithError(error.c_str());
      for (auto _ : state) {
      }
      return;
    }
    clock.add_sink(&out);
  }
  audio::DeviceSource in;
  if (!in.open(env_str("MTHELL_BENCH_RX_DEVICE"), receive::kTapeRateHz)) {
    state.SkipWithError(in.problem().c_str());
    for (auto _ : state) {
    }
    return;
  }
  Reader reader(in);
  clock.add_listener(&reader);
  clock.set_pacing(platform::Pacing::kSystemClock);
  for (auto _ : state) {
    // Settle: the input started, the output primed.
    for (int i = 0; i < 100; ++i) clock.delay(10);
    const audio::CaptureCounts c0 = in.counts();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) clock.delay(10);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const audio::CaptureCounts c1 = in.counts();
    state.SetIterationTime(wall);
    const double rate = static_cast<double>(c1.delivered - c0.delivered) / wall;
    state.counters["rate_hz"] = rate;
    state.counters["rate_err_pct"] = 100.0 * (rate - in.device_rate_hz()) / in.device_rate_hz();
    state.counters["produced_per_s"] = static_cast<double>(c1.produced - c0.produced) / wall;
    state.counters["in_flight"] = static_cast<double>(c1.produced - c1.delivered_then);
    state.counters["lost"] = static_cast<double>(c1.overruns + c1.holes);
  }
  clock.finish();
  state.counters["notices"] = reader.notices;
  state.counters["underruns"] = static_cast<double>(out.underruns());
  state.SetLabel(in.driver() + " " + in.device_name());
}
BENCHMARK(BM_CaptureBesideTheOutput)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
