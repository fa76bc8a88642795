// The work the program does besides waiting: the console's redraws between
// two characters, and a whole message rendered to a WAV file through the
// sender, driver, chip emulation and file output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "state/modes.h"
#include "app/options.h"
#include "app/station.h"
#include "fm/fm_driver.h"
#include "mthell/mthell_send.h"
#include "platform/audio/waterfall_sink.h"
#include "platform/text_screen.h"

namespace {

// F4, F7 or F9: the help screen and transmit area drawn from scratch.
void BM_HelpScreenRedraw(benchmark::State& state) {
  for (auto _ : state) {
    textwind(1);
    morsewind();
    benchmark::DoNotOptimize(platform::screen().generation());
  }
}
BENCHMARK(BM_HelpScreenRedraw)->Unit(benchmark::kMicrosecond);

// After every character and every typed key: the transmit area cleared and a
// full buffer printed.
void BM_TransmitAreaRedraw(benchmark::State& state) {
  textwind(1);
  morsewind();
  std::string full(319, 'k');
  for (auto _ : state) {
    platform::clrscr();
    platform::printf("%s", full.c_str());
    benchmark::DoNotOptimize(platform::screen().generation());
  }
}
BENCHMARK(BM_TransmitAreaRedraw)->Unit(benchmark::kMicrosecond);

// A 320-character message at speed setting 1 to a 48 kHz WAV file. Reports
// the multiple of real time: the signal's length over the time it took.
void BM_MessageToWav(benchmark::State& state) {
  std::string text;
  const char* words = "CQ CQ DE G4ABC G4ABC PSE K the quick brown fox jumps over the lazy dog 0123456789 ";
  while (text.size() < 320) text += words;
  text.resize(320);
  const auto path = std::filesystem::temp_directory_path() / "mthell-bench.wav";
  double signal_s = 0;
  for (auto _ : state) {
    Options o;
    o.wav_path = path.string();
    Station station;
    std::string error;
    if (!station.open(o, audio::WaterfallConfig{}, error)) {  // no picture is painted
      state.SkipWithError(error.c_str());
      return;
    }
    station.install();
    fm_set_tones(2);
    for (unsigned char c : text) mthellsend(static_cast<signed char>(c), 1);
    station.finish();
    signal_s = station.clock().elapsed_ms() / 1000.0;
  }
  std::filesystem::remove(path);
  state.counters["signal_s"] = signal_s;
  state.counters["x_real_time"] =
      benchmark::Counter(signal_s * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessageToWav)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
