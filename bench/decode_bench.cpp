// Experiment harness (to become the CER table).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>
#include <chrono>

#include "receive/decoder_baseband.h"
#include "receive/decoder_reader.h"
#include "receive/decoder_rows.h"
#include "support/radio_path.h"

using namespace receive;

static std::string all_glyphs() {
  std::string s;
  for (int c = 33; c <= 126; ++c) { s += static_cast<char>(c); if ((c - 32) % 10 == 0) s += ' '; }
  return s;
}

int main(int argc, char** argv) {
  int speed = argc > 1 ? std::atoi(argv[1]) : 1;
  bool lsb = argc > 2 && std::atoi(argv[2]);
  bool big = argc > 3 && std::atoi(argv[3]);
  double snr = argc > 4 ? std::atof(argv[4]) : INFINITY;
  double off_frac = argc > 5 ? std::atof(argv[5]) : 0.0;
  double clock = argc > 6 ? std::atof(argv[6]) : 0.0;
  double t_adj = argc > 7 ? std::atof(argv[7]) : 0.0;
  DecodeSetting st{speed, lsb, big};
  const std::string text = "The quick brown fox jumps over the lazy dog. " + all_glyphs();
  auto t_a = std::chrono::steady_clock::now();
  auto chip = test_support::render_send(text, speed, lsb, big);
  test_support::RadioPath path;
  path.snr_db = snr;
  path.offset_hz = off_frac * st.spacing_hz();
  path.clock_error = clock;
  auto audio = test_support::through_radio(chip, path);
  auto t_b = std::chrono::steady_clock::now();
  Baseband bb(path.rate_hz);
  std::vector<std::complex<float>> z;
  bb.push(audio, z);
  bb.flush(z);
  Geometry geo = geometry_for(st);
  geo.column_ms /= (1.0 + clock);
  double mean_pitch = 0; for (double f : st.row_pitches_hz()) mean_pitch += f / 9;
  RowBank bank(st.row_pitches_hz(), path.offset_hz + mean_pitch * clock, geo.bin_samples, geo.box_bins, 0);
  RowBins bins;
  bins.reset(0);
  bank.feed(z.data(), z.size(), bins);
  // initial levels
  std::vector<float> mags, sums;
  int B = (int)std::lround(geo.column_ms / geo.bin_ms);
  for (int r = 0; r < 9; ++r) {
    for (int64_t m = bins.first(); m < bins.end(); ++m) mags.push_back(std::abs(bins.at(r, m)));
    (void)B;
  }
  std::sort(mags.begin(), mags.end());
  std::sort(sums.begin(), sums.end());
  Levels lv;
  lv.amplitude = mags[mags.size() * 995 / 1000] / (geo.box_bins * geo.bin_samples);
  lv.noise = std::max(1e-4 * std::pow(lv.amplitude * geo.bin_samples, 2), std::pow(mags[mags.size() / 5], 2) / 0.223 / geo.box_bins);
  std::printf("A0 %.1f N0 %.1f\n", lv.amplitude, lv.noise);
  ReaderParams p;
  p.setting = st;
  p.geo = geo;
  p.levels = lv;
  p.t0_ms = 1000.0 / (1.0 + clock) + 4 * geo.column_ms + t_adj;
  p.first_column = -4;
  GlyphReader reader(p, &bins);
  std::string got;
  double conf_min = 1;
  int cells_off = 0;
  while (auto g = reader.next(true)) {
    for (int i = 0; i < g->dark_columns / 9; ++i) got += ' ';
    got += static_cast<char>(g->code);
    if (getenv("V")) std::printf("%c col %ld dark %d score %.1f conf %.3f off %d\n", g->code, (long)g->column, g->dark_columns, g->score, g->confidence, g->cells_off);
    conf_min = std::min(conf_min, g->confidence);
    cells_off += g->cells_off;
  }
  auto t_c = std::chrono::steady_clock::now();
  double cer = test_support::char_error_rate(text, got);
  std::printf("%s snr %.1f: CER %.4f  conf_min %.3f cells_off %d  A %.1f N %.1f col %.4f  render %.1fs decode %.1fs audio %.1fs\n",
              st.name().c_str(), snr, cer, conf_min, cells_off, reader.levels().amplitude, reader.levels().noise, reader.column_ms(),
              std::chrono::duration<double>(t_b - t_a).count(), std::chrono::duration<double>(t_c - t_b).count(),
              audio.size() / double(path.rate_hz));
  std::printf("sent: %s\ngot:  %s\n", text.c_str(), got.c_str());
}
