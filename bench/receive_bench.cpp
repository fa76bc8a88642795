// The receive tape's cost: a second of a sound card's input at 48 kHz, with a
// reply in noise, through the whole receive view as `monitor` and the console
// run it: resampled to the tape's rate, analysed, painted into cells, and
// drawn by the terminal library on a 256-colour terminal, a chunk every 10 ms
// (a tick of the clock) and drawn as the views draw it (every
// kPaneDrawTicks-th tick): an 80x25 view, so an 80-column tape of two strips
// (BM_ReceiveView); and the console's tape below its screen at 100x45, a
// single sweeping strip of 100 columns in 19 rows (BM_TapeBelowScreen), also
// drawn on every tick to show what the cadence spares. Reported: the share
// of one core that real time needs (cpu_percent), and the bytes sent to the
// terminal per second of tape (terminal_bytes_per_s: what an operator pays
// over SSH).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "mthell/glyphs.h"
#include "platform/audio/resampler.h"
#include "platform/terminal/grid_painter.h"
#include "platform/terminal/terminal_session.h"
#include "receive/tape/tape.h"

// Last: the terminal library's macros must not meet our names.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace {

constexpr uint32_t kCardRateHz = 48000;
constexpr int kCols = 80, kRows = 25;
constexpr size_t kChunk = kCardRateHz / 100;  // 10 ms

// Text keyed on the grid of `s`, a tone per lit row, in noise 10 dB under a
// tone in 2500 Hz, at the card's rate.
std::vector<int16_t> reply(const receive::RxSetting& s, double seconds) {
  const size_t n = static_cast<size_t>(seconds * kCardRateHz);
  std::vector<double> x(n, 0.0);
  const double t = s.column_ms() / 1000;
  double at = 0;
  const std::string text = "CQ CQ DE G4ABC G4ABC PSE K ";
  for (size_t i = 0; at < seconds; i = (i + 1) % text.size()) {
    if (text[i] == ' ') {
      at += 9 * t;
      continue;
    }
    const letel& g = lets[text[i] - kFirstGlyphCode];
    at += 4 * t;
    for (int k = 0; k < g.ncols; ++k, at += t)
      for (int r = 0; r < kToneRows; ++r) {
        if (!(g.el[k] >> r & 1)) continue;
        const double f = s.row_hz(r);
        for (size_t j = static_cast<size_t>(at * kCardRateHz); j < std::min(n, static_cast<size_t>((at + t) * kCardRateHz)); ++j)
          x[j] += 4000 * std::sin(2 * std::numbers::pi * f * j / kCardRateHz);
      }
  }
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0.0, 4000 / std::numbers::sqrt2 / 3.16 * std::sqrt(kCardRateHz / 2.0 / 2500));
  std::vector<int16_t> out(n);
  for (size_t j = 0; j < n; ++j) out[j] = static_cast<int16_t>(std::clamp(x[j] + noise(gen), -32768.0, 32767.0));
  return out;
}

// A terminal that writes into a file, counted afterwards.
struct FileTerminal {
  std::FILE* out = nullptr;
  std::FILE* in = nullptr;
  bool ok = false;
  FileTerminal() {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    out = std::tmpfile();
    in = std::fopen("/dev/null", "r");
    std::string error;
    ok = out && in && platform::start_terminal_on(out, in, "xterm-256color", error);
    if (ok) resize_term(kRows, kCols);
  }
  ~FileTerminal() {
    platform::restore_terminal();
    if (out) std::fclose(out);
    if (in) std::fclose(in);
  }
  long bytes() {
    std::fflush(out);
    struct stat st {};
    fstat(fileno(out), &st);
    return st.st_size;
  }
};

void receive_view(benchmark::State& state, int cols, int rows, int every) {
  receive::RxSetting s;
  s.speed = static_cast<int>(state.range(0));
  const double seconds = 20;
  const std::vector<int16_t> card = reply(s, seconds);
  FileTerminal term;
  if (!term.ok) {
    state.SkipWithError("no terminal library for xterm-256color");
    return;
  }
  double busy_s = 0;
  long bytes = 0;
  double tape_s = 0;
  for (auto _ : state) {
    receive::Tape tape(s);
    audio::Resampler resampler(kCardRateHz, receive::kTapeRateHz);
    platform::GridPainter painter;
    tape.fit(cols, rows, platform::TerminalStyle{256, true});
    clear();
    refresh();
    const long before = term.bytes();
    std::vector<int16_t> tape_rate(resampler.max_output(kChunk));
    const auto t0 = std::chrono::steady_clock::now();
    int ticks = 0;
    for (size_t at = 0; at + kChunk <= card.size(); at += kChunk) {
      size_t used = 0;
      const size_t got = resampler.process({card.data() + at, kChunk}, tape_rate, used);
      tape.write({tape_rate.data(), got});
      if (++ticks < every) continue;
      ticks = 0;
      painter.draw(tape.cells(), 0);
      refresh();
    }
    busy_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes += term.bytes() - before;
    tape_s += seconds;
  }
  state.counters["cpu_percent"] = 100.0 * busy_s / tape_s;
  state.counters["terminal_bytes_per_s"] = static_cast<double>(bytes) / tape_s;
}

void BM_ReceiveView(benchmark::State& state) { receive_view(state, kCols, kRows, platform::kPaneDrawTicks); }
BENCHMARK(BM_ReceiveView)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
// Arguments: the speed setting, and every how many ticks the tape is drawn.
void BM_TapeBelowScreen(benchmark::State& state) { receive_view(state, 100, 19, static_cast<int>(state.range(1))); }
BENCHMARK(BM_TapeBelowScreen)
    ->ArgsProduct({{1, 3}, {1, platform::kPaneDrawTicks}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
