// The decoder's figures. Our own sender's text, rendered by the emulated chip,
// goes through the radio path of the test suite (tone offset +0.33 of a tone
// spacing drifting 1 Hz a minute, the sender's clock 0.2 % off, white noise,
// the SSB filter, 44.1 kHz) and is decoded with the setting given.
//
//   decode_bench                 the table: CER of every setting at the
//                                figures' SNR and without noise, and what
//                                --auto finds
//   decode_bench --floor         also the lowest SNR (1 dB steps) at which
//                                each setting stays within 1 % CER
//   decode_bench --only 3L       one setting (speed, U or L, B for Big)
//   decode_bench --seeds N       noise seeds (and texts) per point, 2 unless given
//   decode_bench --speed-only    just the Google Benchmark of decoding speed
//   decode_bench --hf            the HF table: CER with the setting given at
//                                speeds 1 to 4 under each condition of the
//                                band (fading channels, drift, the sender's
//                                clock, a carrier, a step in level), and what
//                                --auto finds; with --floor instead each
//                                channel's SNR floors (1 % and 5 % CER)
//                                beside white noise's on the same path;
//                                --variant L, B or LB for LSB and Big;
//                                --channel NAME: that channel's floors
//                                alone ("white noise" too); --speeds 13
//                                for some speed settings alone
//   decode_bench --only S --at X the CER of one setting at X dB SNR
//   decode_bench --carriers      the carriers' table: steady on a row, between
//                                rows, beside and far from the grid, -20 to
//                                +10 dB against one tone, and sweeping;
//                                --speeds 13 for some speed settings alone,
//                                --at X with noise at X dB SNR
//   decode_bench --case NAME N   one condition of those tables at speed N
//                                (SHOW=1 prints what was read)
//   decode_bench --latency       how long after its last column each glyph
//                                shows (read early) and is decided, in audio
//                                time, pushed 10 ms at a time: median and
//                                worst per setting, with the setting given
//                                and found, at the figures' SNR; the end of
//                                the over; the early reading's cost and
//                                how often its first glyph was right
//                                (--only S, --at X: one setting, at X dB;
//                                SHOW=1 prints each glyph's times)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "receive/decode/decoder.h"
#include "support/decode_figures.h"
#include "support/hf_figures.h"
#include "support/radio_path.h"

namespace {

using receive::RxSetting;

struct Run {
  double cer = 1.0;
  std::string got;
  RxSetting found;
  double audio_s = 0.0, decode_s = 0.0;
};

std::vector<int16_t> received(const RxSetting& s, double snr_db, uint32_t seed, const std::string& text) {
  const std::vector<int16_t> chip = test_support::render_send(text, s.speed, s.lsb, s.big);
  const test_support::RadioPath path = test_support::figures_path(s, snr_db, seed, seed % 2 != 0);
  return test_support::through_radio(chip, path);
}

Run decode(const std::vector<int16_t>& audio, const RxSetting* s, const std::string& text) {
  receive::DecoderConfig cfg;
  cfg.input_rate_hz = 44100;
  if (s) cfg.setting = *s;
  receive::Decoder d(cfg);
  const auto t0 = std::chrono::steady_clock::now();
  d.push(audio);
  d.finish();
  Run r;
  r.decode_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.audio_s = static_cast<double>(audio.size()) / cfg.input_rate_hz;
  bool first = true;
  for (const auto& e : d.take_events()) {
    if (e.kind == receive::DecodeEvent::Kind::kLineEnd) {
      r.got += '\n';
      continue;
    }
    if (first) r.found = e.ch.setting;
    if (getenv("SHOW") && std::string(getenv("SHOW")) == "2")
      std::printf("%c %.1f s %.2f Hz %.2f ms %.2f\n", e.ch.c, e.ch.time_s, e.ch.offset_hz, e.ch.column_ms, e.ch.confidence);
    first = false;
    r.got += e.ch.c;
  }
  while (!r.got.empty() && r.got.back() == '\n') r.got.pop_back();
  r.cer = test_support::char_error_rate(text, r.got);
  if (getenv("SHOW")) std::printf("got: %s\n", r.got.c_str());
  return r;
}

// CER over `seeds` runs (each its own noise and clock error).
double cer_at(const RxSetting& s, double snr_db, int seeds, double* speed_x = nullptr) {
  const std::string text = test_support::figures_text();
  double errors = 0.0, audio = 0.0, cpu = 0.0;
  for (int k = 0; k < seeds; ++k) {
    const Run r = decode(received(s, snr_db, static_cast<uint32_t>(k + 1), text), &s, text);
    errors += r.cer * static_cast<double>(text.size());
    audio += r.audio_s;
    cpu += r.decode_s;
  }
  if (speed_x) *speed_x = audio / cpu;
  return errors / (static_cast<double>(text.size()) * seeds);
}

std::string short_name(const RxSetting& s) {
  return std::to_string(s.speed) + (s.lsb ? "L" : "U") + (s.big ? "B" : "");
}

int table(bool floor, const std::string& only, int seeds) {
  std::printf("CER on %zu characters x %d runs; tones +0.33 spacing off the grid, drift 1 Hz/min, sender clock "
              "+-0.2 %%, SSB 300-2700 Hz, 44.1 kHz\n\n",
              test_support::figures_text().size(), seeds);
  std::printf("%-8s %-9s %12s %12s %14s %10s %s\n", "setting", "figure", "CER clean", "CER figure", "--auto finds",
              "x realtime", floor ? "1 % CER down to" : "");
  for (const RxSetting& s : receive::all_settings()) {
    if (!only.empty() && only != short_name(s)) continue;
    const double snr = test_support::figures_snr_db(s.speed);
    const double clean = cer_at(s, INFINITY, 1);
    double speed_x = 0.0;
    const double at_target = cer_at(s, snr, seeds, &speed_x);
    const std::string text = test_support::figures_text();
    const Run a = decode(received(s, snr, 7, text), nullptr, text);
    std::string floor_text;
    if (floor) {
      double last_ok = NAN;
      for (double x = snr; x > snr - 30.0; x -= 1.0) {
        if (cer_at(s, x, seeds) > 0.01) break;
        last_ok = x;
      }
      floor_text = std::isnan(last_ok) ? "above the figure" : std::to_string(static_cast<int>(last_ok)) + " dB";
    }
    std::printf("%-8s %6.0f dB %11.2f%% %11.2f%% %14s %10.0f %s\n", short_name(s).c_str(), snr, 100 * clean,
                100 * at_target, (a.found == s ? "yes" : short_name(a.found) + "!").c_str(), speed_x,
                floor_text.c_str());
    std::fflush(stdout);
  }
  return 0;
}

// The HF table: one row per condition, one column per speed setting.
struct HfCell {
  double cer = 0.0;
  bool auto_right = true;
};

HfCell hf_cell(const RxSetting& s, const test_support::HfCondition& c, int seeds, bool with_auto) {
  const std::string text = test_support::figures_text();
  const std::vector<int16_t> chip = test_support::render_send(text, s.speed, s.lsb, s.big);
  const double duration_s = static_cast<double>(chip.size()) / opl2::kSampleRateHz;
  HfCell cell;
  double errors = 0.0;
  for (int k = 0; k < seeds; ++k) {
    const auto path = test_support::hf_path(s, c, duration_s, static_cast<uint32_t>(k + 1));
    const auto audio = test_support::through_radio(chip, path);
    errors += decode(audio, &s, text).cer;
    if (with_auto && k == 0) {
      const Run a = decode(audio, nullptr, text);
      cell.auto_right = a.found == s;
    }
  }
  cell.cer = errors / seeds;
  return cell;
}

// The lowest SNRs (2 dB steps from 30 dB down) at which the CER stays
// within 1 % and within 5 %, in one scan.
struct HfFloors {
  std::string one, five;
};
HfFloors hf_floors(const RxSetting& s, const test_support::HfCondition& c, int seeds) {
  double last_one = NAN, last_five = NAN;
  bool one_ok = true;
  for (double x = 30.0; x >= -20.0; x -= 2.0) {
    test_support::HfCondition at = c;
    at.snr_db = x;
    const double cer = hf_cell(s, at, seeds, false).cer;
    if (one_ok && cer <= 0.01) last_one = x;
    else one_ok = false;
    if (cer > 0.05) break;
    last_five = x;
  }
  auto name = [](double x) { return std::isnan(x) ? std::string("above 30 dB") : std::to_string(static_cast<int>(x)) + " dB"; };
  return {name(last_one), name(last_five)};
}

int hf_table(bool floor, const std::string& variant, int seeds, const std::string& channel, const std::string& speeds) {
  const bool lsb = variant.find('L') != std::string::npos, big = variant.find('B') != std::string::npos;
  std::printf("CER on %zu characters x %d runs, the setting given (%s%s); the figures' path (tones +0.33 spacing off "
              "the grid, drift 1 Hz/min, clock +-0.2 %%, SSB 300-2700 Hz, 44.1 kHz) with the condition; '!' after a "
              "figure: --auto found another setting\n\n",
              test_support::figures_text().size(), seeds, lsb ? "LSB" : "USB", big ? " Big" : "");
  if (channel.empty() && !floor) {
    std::printf("| %-36s |", "condition");
    for (char c : speeds) std::printf(" speed %c |", c);
    std::printf("\n|---|");
    for (size_t i = 0; i < speeds.size(); ++i) std::printf("---|");
    std::printf("\n");
  }
  for (const auto& c : test_support::hf_conditions()) {
    if (!channel.empty() || floor) break;
    std::printf("| %-36s |", c.name.c_str());
    for (char sp : speeds) {
      const HfCell cell = hf_cell(RxSetting{sp - '0', lsb, big}, c, seeds, true);
      std::printf(" %5.1f %%%s |", 100 * cell.cer, cell.auto_right ? " " : "!");
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  if (!floor) return 0;
  std::printf("\nSNR floors (CER 1 %% / 5 %%, 2 dB steps from 30 dB)\n\n| %-11s |", "channel");
  for (char c : speeds) std::printf(" speed %c |", c);
  std::printf("\n|---|");
  for (size_t i = 0; i < speeds.size(); ++i) std::printf("---|");
  std::printf("\n");
  // White noise alone on the same path first, then each channel.
  std::vector<test_support::Watterson> rows{test_support::Watterson{"white noise", 0.0, 0.0}};
  for (const auto& w : test_support::watterson_channels()) rows.push_back(w);
  for (const auto& w : rows) {
    if (!channel.empty() && w.name != channel) continue;
    test_support::HfCondition c;
    c.fading = w;
    std::printf("| %-11s |", (w.active() ? "\"" + w.name + "\"" : w.name).c_str());
    for (char sp : speeds) {
      const HfFloors f = hf_floors(RxSetting{sp - '0', lsb, big}, c, seeds);
      std::printf(" %s / %s |", f.one.c_str(), f.five.c_str());
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  return 0;
}

// The carriers' table: one row per carrier, one column per speed setting
// (those in `speeds`, "1234" for all).
int carrier_table(const std::string& variant, int seeds, const std::string& speeds, double snr_db) {
  const bool lsb = variant.find('L') != std::string::npos, big = variant.find('B') != std::string::npos;
  std::printf("CER on %zu characters x %d runs, the setting given (%s%s), on the figures' path with a carrier; '!' "
              "after a figure: --auto found another setting; SNR %.0f dB\n\n| %-36s |",
              test_support::figures_text().size(), seeds, lsb ? "LSB" : "USB", big ? " Big" : "", snr_db, "carrier");
  for (char c : speeds) std::printf(" speed %c |", c);
  std::printf("\n|---|");
  for (size_t i = 0; i < speeds.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (auto c : test_support::carrier_conditions()) {
    c.snr_db = snr_db;
    std::printf("| %-36s |", c.name.c_str());
    for (char sp : speeds) {
      const HfCell cell = hf_cell(RxSetting{sp - '0', lsb, big}, c, seeds, true);
      std::printf(" %5.1f %%%s |", 100 * cell.cer, cell.auto_right ? " " : "!");
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  return 0;
}

// Audio time from each glyph's last column to when it shows, the audio
// pushed in pieces of 10 ms and 6 s of silence after the text: on the line
// as a display shows it (the decided text and the early reading after it),
// the first time the glyph the reading decides stands at its place there;
// and decided (its event). The end of the over: from the last glyph's last
// column to when the whole text shows, and to when it is all decided. The
// CPU time of the run against the audio's length, with the early reading
// and without; and how many glyphs showed first as they were then decided.
struct Latency {
  std::vector<double> shown_s, final_s;
  double end_shown_s = NAN, end_final_s = NAN;
  double cer = 1.0;
  double early_right = 0.0;  // share of glyphs that showed first as they were decided
  double real_time = 0.0, plain_real_time = 0.0;
};

double run_seconds(const std::vector<int16_t>& audio, const receive::DecoderConfig& cfg) {
  const auto t0 = std::chrono::steady_clock::now();
  receive::Decoder d(cfg);
  const size_t piece = cfg.input_rate_hz / 100;
  for (size_t at = 0; at < audio.size(); at += piece) {
    d.push(std::span<const int16_t>(audio).subspan(at, std::min(piece, audio.size() - at)));
    d.take_events();
  }
  d.finish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Latency latency_of(const RxSetting& s, bool given, double snr_db) {
  const std::string text = test_support::figures_text().substr(0, 80);
  std::vector<int16_t> chip = test_support::render_send(text, s.speed, s.lsb, s.big, 1000, 6000);
  const test_support::RadioPath path = test_support::figures_path(s, snr_db, 1, false);
  const std::vector<int16_t> audio = test_support::through_radio(chip, path);
  receive::DecoderConfig cfg;
  cfg.input_rate_hz = path.rate_hz;
  if (given) cfg.setting = s;
  cfg.provisional = true;
  receive::Decoder d(cfg);
  Latency out;
  std::string got;
  std::vector<double> ends, decided;  // per character of got
  std::vector<std::pair<double, std::string>> shown;  // the line as shown, when it changed
  auto gather = [&](double now_s) {
    for (const auto& e : d.take_events()) {
      if (e.kind != receive::DecodeEvent::Kind::kChar) continue;
      got += e.ch.c;
      ends.push_back(e.ch.time_s + static_cast<double>(e.ch.heard.size()) * e.ch.column_ms / 1000.0);
      decided.push_back(now_s);
    }
    const std::string line = got + d.provisional();
    if (shown.empty() || shown.back().second != line) shown.emplace_back(now_s, line);
  };
  const size_t piece = cfg.input_rate_hz / 100;
  for (size_t at = 0; at < audio.size(); at += piece) {
    const size_t n = std::min(piece, audio.size() - at);
    d.push(std::span<const int16_t>(audio).subspan(at, n));
    gather(static_cast<double>(at + n) / cfg.input_rate_hz);
  }
  d.finish();
  gather(static_cast<double>(audio.size()) / cfg.input_rate_hz);
  out.cer = test_support::char_error_rate(text, got);
  double last_end = NAN;
  int glyphs = 0, right = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == ' ') continue;
    ++glyphs;
    for (const auto& [t, line] : shown)
      if (i < line.size()) {
        right += line[i] == got[i];
        break;
      }
    double first = decided[i];
    for (const auto& [t, line] : shown)
      if (i < line.size() && line[i] == got[i] && t >= ends[i] - 1.0) {
        first = std::min(first, t);
        break;
      }
    out.shown_s.push_back(first - ends[i]);
    if (std::getenv("SHOW"))
      std::printf("  %3zu %c end %6.2f s  shown +%.2f  decided +%.2f\n", i, got[i], ends[i], first - ends[i],
                  decided[i] - ends[i]);
    out.final_s.push_back(decided[i] - ends[i]);
    last_end = ends[i];
  }
  for (const auto& [t, line] : shown)
    if (line.compare(0, got.size(), got) == 0) {
      out.end_shown_s = t - last_end;
      break;
    }
  if (!decided.empty()) out.end_final_s = decided.back() - last_end;
  out.early_right = glyphs > 0 ? static_cast<double>(right) / glyphs : 0.0;
  const double audio_s = static_cast<double>(audio.size()) / cfg.input_rate_hz;
  out.real_time = audio_s / run_seconds(audio, cfg);
  cfg.provisional = false;
  out.plain_real_time = audio_s / run_seconds(audio, cfg);
  return out;
}

int latency_table(const std::string& only, double at_snr) {
  std::printf("Audio time from a glyph's last column until it shows (early) and is decided (80 characters, 10 ms\n"
              "pieces, the figures' SNR); the end of the over; times real time with the early reading / without\n\n");
  std::printf("%-8s %-6s %15s %15s %15s %15s %6s %7s %12s\n", "setting", "", "shown med/worst", "decided med/worst",
              "over shown", "over decided", "CER", "right", "x real time");
  for (const RxSetting& s : receive::all_settings()) {
    if (!only.empty() && only != short_name(s)) continue;
    if (only.empty() && (s.lsb || s.big)) continue;
    for (const bool given : {true, false}) {
      Latency l = latency_of(s, given, std::isnan(at_snr) ? test_support::figures_snr_db(s.speed) : at_snr);
      const auto med_worst = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char buf[40];
        if (v.empty()) return std::string("-");
        std::snprintf(buf, sizeof buf, "%.2f / %.2f s", v[v.size() / 2], v.back());
        return std::string(buf);
      };
      std::printf("%-8s %-6s %15s %17s %13.2f s %13.2f s %5.1f%% %6.1f%% %5.0f / %.0f\n", short_name(s).c_str(),
                  given ? "given" : "--auto", med_worst(l.shown_s).c_str(), med_worst(l.final_s).c_str(),
                  l.end_shown_s, l.end_final_s, 100 * l.cer, 100 * l.early_right, l.real_time, l.plain_real_time);
      std::fflush(stdout);
    }
  }
  return 0;
}

// Decoding speed as multiples of real time, per speed setting (USB, Normal).
void decode_speed(benchmark::State& state) {
  const RxSetting s{static_cast<int>(state.range(0)), false, false};
  const std::string text = test_support::figures_text().substr(0, 60);
  const std::vector<int16_t> audio = received(s, test_support::figures_snr_db(s.speed), 1, text);
  double audio_s = 0.0;
  for (auto _ : state) {
    const Run r = decode(audio, &s, text);
    audio_s += r.audio_s;
    benchmark::DoNotOptimize(r.cer);
  }
  state.counters["x_real_time"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
}
BENCHMARK(decode_speed)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  bool floor = false, speed_only = false, hf = false, latency = false, carriers = false;
  std::string only, variant, condition, channel, speeds = "1234";
  int case_speed = 1;
  double at_snr = NAN;
  int seeds = 2;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--floor")) floor = true;
    else if (!std::strcmp(argv[i], "--speed-only")) speed_only = true;
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc) seeds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--hf")) hf = true;
    else if (!std::strcmp(argv[i], "--latency")) latency = true;
    else if (!std::strcmp(argv[i], "--channel") && i + 1 < argc) channel = argv[++i];
    else if (!std::strcmp(argv[i], "--at") && i + 1 < argc) at_snr = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--case") && i + 2 < argc) {
      condition = argv[++i];
      case_speed = std::atoi(argv[++i]);
    }
    else if (!std::strcmp(argv[i], "--variant") && i + 1 < argc) variant = argv[++i];
    else if (!std::strcmp(argv[i], "--carriers")) carriers = true;
    else if (!std::strcmp(argv[i], "--speeds") && i + 1 < argc) speeds = argv[++i];
  }
  if (speed_only) {
    int n = 1;
    char name[] = "decode_bench";
    char* args[] = {name, nullptr};
    benchmark::Initialize(&n, args);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
  }
  if (!condition.empty()) {
    // One cell of the HF table, the text it read on stdout (SHOW=1).
    std::vector<test_support::HfCondition> all = test_support::hf_conditions(20.0);
    for (const auto& c : test_support::carrier_conditions()) all.push_back(c);
    for (const auto& c : all)
      if (c.name == condition) {
        const bool lsb = variant.find('L') != std::string::npos, big = variant.find('B') != std::string::npos;
        const HfCell cell = hf_cell(RxSetting{case_speed, lsb, big}, c, seeds, false);
        std::printf("%s, speed %d: %.1f %%\n", c.name.c_str(), case_speed, 100 * cell.cer);
        return 0;
      }
    std::fprintf(stderr, "no condition %s\n", condition.c_str());
    return 2;
  }
  if (carriers) return carrier_table(variant, seeds, speeds, std::isnan(at_snr) ? INFINITY : at_snr);
  if (latency) return latency_table(only, at_snr);
  if (!std::isnan(at_snr)) {
    // One setting's CER at one SNR on the figures' path.
    for (const RxSetting& s : receive::all_settings())
      if (short_name(s) == only) std::printf("%s at %.0f dB: %.2f %%\n", only.c_str(), at_snr, 100 * cer_at(s, at_snr, seeds));
    return 0;
  }
  if (hf) return hf_table(floor, variant, seeds, channel, speeds);
  return table(floor, only, seeds);
}
