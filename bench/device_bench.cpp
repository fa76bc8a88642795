// Live audio through the sound card as the program drives it: the CPU time per
// second of real-time transmission (getrusage over the run, every thread of
// the process: chip, resampler, SDL's and the sound server client's), the
// queue ahead of the device and the device's own buffering, and the times the
// queue ran dry. Runs in real time on whatever output SDL finds:
//   MTHELL_BENCH_SECONDS    length of each run (default 10)
//   MTHELL_BENCH_DEVICE     output device name or part of it (default: the default device)
//   MTHELL_BENCH_LATENCY_MS target latency (default 50)
// With PulseAudio the server's own latency for the stream is read with pactl.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "fm/fm_driver.h"
#include "mthell/mthell_send.h"
#include "platform/audio/device_sink.h"
#include "platform/delay.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"
#include "platform/ports.h"
#include "bench/bench_env.h"
#include "platform/sample_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::env_int;
using bench::env_str;

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The server's view of our stream: "Buffer Latency" plus "Sink Latency" of the
// first playback stream, in ms; negative when pactl is not there to ask.
double server_latency_ms() {
  std::FILE* p = ::popen("pactl list sink-inputs 2>/dev/null", "r");
  if (!p) return -1;
  char line[512];
  double buffer_us = -1, sink_us = -1;
  while (std::fgets(line, sizeof line, p)) {
    double v = 0;
    if (buffer_us < 0 && std::sscanf(line, " Buffer Latency: %lf usec", &v) == 1) buffer_us = v;
    if (sink_us < 0 && std::sscanf(line, " Sink Latency: %lf usec", &v) == 1) sink_us = v;
  }
  ::pclose(p);
  return buffer_us < 0 || sink_us < 0 ? -1 : (buffer_us + sink_us) / 1000.0;
}

// Passes the signal on to the device and samples the queue after every block.
class QueueProbe final : public platform::AudioSink {
 public:
  explicit QueueProbe(audio::DeviceSink& device) : device_(device) {}
  void write(std::span<const int16_t> samples) override {
    device_.write(samples);
    sum_ms_ += device_.queued_ms();
    ++n_;
  }
  void finish() override { device_.finish(); }
  bool paces() const override { return device_.paces(); }
  double mean_queue_ms() const { return n_ ? sum_ms_ / static_cast<double>(n_) : 0.0; }

 private:
  audio::DeviceSink& device_;
  double sum_ms_ = 0;
  uint64_t n_ = 0;
};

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

// Plays `source` for the configured time; `step` renders the next stretch.
template <typename Step>
void run_live(benchmark::State& state, platform::AudioSource& source, Step step) {
  const int seconds = env_int("MTHELL_BENCH_SECONDS", 10);
  audio::DeviceSink device;
  std::string error;
  if (!device.open(env_str("MTHELL_BENCH_DEVICE"), env_int("MTHELL_BENCH_LATENCY_MS", audio::kDefaultLatencyMs),
                   error)) {
    state.SkipWithError(error.c_str());
    for (auto _ : state) {
    }
    return;
  }
  QueueProbe probe(device);
  platform::SampleClock clock(&source);
  clock.add_sink(&probe);
  clock.set_pacing(platform::Pacing::kSystemClock);
  platform::install_delay(&clock);
  double server_ms = -1;
  for (auto _ : state) {
    step();  // settle: device started, queue primed
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const uint64_t rendered0 = clock.samples_rendered();
    bool asked = false;
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
      step();
      if (!asked && Clock::now() - t0 > std::chrono::seconds(seconds) / 2) {
        server_ms = server_latency_ms();
        asked = true;
      }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_pct"] = 100.0 * (cpu_seconds() - cpu0) / wall;
    state.counters["audio_s"] = static_cast<double>(clock.samples_rendered() - rendered0) / opl2::kSampleRateHz;
  }
  clock.finish();
  platform::install_delay(nullptr);
  state.counters["queue_ms"] = probe.mean_queue_ms();
  state.counters["buffer_ms"] = device.buffer_frames() * 1000.0 / device.rate_hz();
  state.counters["device_ms"] = device.device_buffer_ms();
  state.counters["server_ms"] = server_ms;
  state.counters["underruns"] = static_cast<double>(device.underruns());
  state.counters["rate_hz"] = device.rate_hz();
  const std::string message = device.take_message();
  state.SetLabel(device.device_name() + " via " + device.driver() + (message.empty() ? "" : "; " + message));
}

// F5's signal: the full block at speed setting 1, over and over, from the chip.
void BM_DeviceTuneUp(benchmark::State& state) {
  opl2::Chip chip;
  opl2::EmulatedPorts ports(chip);
  platform::install_ports(&ports);
  fm_clear_shadows();
  bool reset = true;
  run_live(state, chip, [&reset] {
    if (reset) fm_set_tones(2);  // as the program starts: chip reset, piano voice loaded
    reset = false;
    mthellsend(127, 1);
  });
  platform::install_ports(nullptr);
  fm_clear_shadows();
}
BENCHMARK(BM_DeviceTuneUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A steady tone with no chip behind it: the sink's own share, and a signal in
// which a gap is easy to find when the output is recorded.
void BM_DeviceTone(benchmark::State& state) {
  SineSource sine;
  run_live(state, sine, [] { platform::delay(250); });
}
BENCHMARK(BM_DeviceTone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
