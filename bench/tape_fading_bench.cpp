// How the tape shows a reply on a fading HF path: our own text through the
// test suite's radio path (Watterson's channel, fixed seeds), written as a
// WAV for `monitor`; and the strokes' brightness read back from the cells
// `monitor --screen` drew of it, so that two builds' tapes can be compared.
//
//   tape_fading_bench --wav OUT.wav --speed N --channel NAME [--drift HZ_PER_MIN] [--snr DB] [--seed N]
//       writes the reply (the text below, a second of lead) at the tape's rate
//   tape_fading_bench --score DUMP --speed N [--png OUT.png]
//       reads the last screen of a `monitor --fast --screen DUMP` run of that
//       WAV (a page wide and tall enough for all of it: COLUMNS=200,
//       LINES=160), prints the mean brightness (0 to 1) of the cells the
//       glyphs light and of the ground between them, and the share of lit
//       cells drawn at half brightness or more; --png paints the cells
//       as a 256-colour terminal shows them, a pixel row per half cell.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mthell/glyphs.h"
#include "receive/rx_setting.h"
#include "receive/glyph_match.h"
#include "receive/tape_dump.h"
#include "support/radio_path.h"

namespace {

constexpr const char* kText = "CQ CQ DE DL1ABC DL1ABC PSE K";
constexpr double kLeadSeconds = 1.0;

bool write_wav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>(v >> (8 * i) & 0xFF), f);
  };
  const auto le16 = [&](uint16_t v) {
    std::fputc(v & 0xFF, f);
    std::fputc(v >> 8, f);
  };
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  le32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  le32(16);
  le16(1);
  le16(1);
  le32(rate);
  le32(rate * 2);
  le16(2);
  le16(16);
  std::fwrite("data", 1, 4, f);
  le32(bytes);
  for (const int16_t s : samples) le16(static_cast<uint16_t>(s));
  return std::fclose(f) == 0;
}

test_support::Watterson channel(const std::string& name) {
  for (const auto& c : test_support::watterson_channels())
    if (c.name == name) return c;
  return {};
}

int write_reply(const std::string& out, int speed, const std::string& fading, double drift, double snr, uint32_t seed) {
  test_support::RadioPath path;
  path.rate_hz = receive::kTapeRateHz;
  path.fading = channel(fading);
  path.fading_seed = seed;
  path.seed = seed;
  path.drift_hz_per_min = drift;
  path.snr_db = snr;
  const auto chip = test_support::render_send(kText, speed, false, false, static_cast<uint16_t>(kLeadSeconds * 1000), 1000);
  const auto audio = test_support::through_radio(chip, path);
  if (!write_wav(out, audio, receive::kTapeRateHz)) {
    std::fprintf(stderr, "tape_fading_bench: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

bool paint(const std::string& out, const tape_test::Dump& d) {
  const int w = d.cols(), h = 2 * d.rows();
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
  for (int r = 0; r < d.rows(); ++r)
    for (int c = 0; c < w; ++c) {
      const auto& fb = d.colours[static_cast<size_t>(r)][static_cast<size_t>(c)];
      const bool half = d.text[static_cast<size_t>(r)][static_cast<size_t>(c)] == U'\u2580';
      const uint8_t upper = half ? fb[0] : fb[1], lower = fb[1];
      for (int k = 0; k < 2; ++k) {
        const uint8_t n = k == 0 ? upper : lower;
        const audio::Rgb v = n >= 16 ? receive::xterm_rgb(n) : audio::Rgb{0, 0, 0};
        uint8_t* p = &rgb[(static_cast<size_t>(2 * r + k) * w + c) * 3];
        p[0] = v.r;
        p[1] = v.g;
        p[2] = v.b;
      }
    }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&image, out.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

int score(const std::string& dump_path, int speed, const std::string& png) {
  std::ifstream in(dump_path);
  std::stringstream all;
  all << in.rdbuf();
  const auto dumps = tape_test::parse_dumps(all.str());
  if (dumps.empty()) {
    std::fprintf(stderr, "tape_fading_bench: no screen in %s\n", dump_path.c_str());
    return 1;
  }
  const tape_test::Dump& d = dumps.back();
  const auto tape = tape_test::tape_pixels(d);
  const receive::RxSetting s{speed, false, false};
  const int lead = static_cast<int>(std::lround(kLeadSeconds * 1000 / s.column_ms()));
  double lit = 0, ground = 0;
  int lit_n = 0, ground_n = 0, bright = 0;
  for (const auto& g : tape_test::placed(kText)) {
    const letel& glyph = lets[g.ch - kFirstGlyphCode];
    for (int k = 0; k < glyph.ncols; ++k) {
      const int x = g.column + lead + k;
      if (x >= static_cast<int>(tape.size())) continue;
      for (int row = 0; row < kToneRows; ++row) {
        // A cell is row + 1 (the margin row below the grid is cell 0).
        const auto& col = tape[static_cast<size_t>(x)];
        const double v = (col[static_cast<size_t>(2 * (row + 1))] + col[static_cast<size_t>(2 * (row + 1) + 1)]) / 2;
        if (glyph.el[k] >> row & 1) {
          lit += v;
          ++lit_n;
          bright += v >= 0.5;
        } else {
          ground += v;
          ++ground_n;
        }
      }
    }
  }
  std::printf("columns %zu  strokes %.3f  ground %.3f  strokes at half or more %.1f %%\n", tape.size(),
              lit_n ? lit / lit_n : 0.0, ground_n ? ground / ground_n : 0.0, lit_n ? 100.0 * bright / lit_n : 0.0);
  if (!png.empty() && !paint(png, d)) {
    std::fprintf(stderr, "tape_fading_bench: cannot write %s\n", png.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string wav, dump, png, fading = "none";
  int speed = 1;
  double drift = 0, snr = INFINITY;
  uint32_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--wav") wav = v;
    else if (a == "--score") dump = v;
    else if (a == "--png") png = v;
    else if (a == "--channel") fading = v;
    else if (a == "--speed") speed = std::atoi(v.c_str());
    else if (a == "--drift") drift = std::atof(v.c_str());
    else if (a == "--snr") snr = std::atof(v.c_str());
    else if (a == "--seed") seed = static_cast<uint32_t>(std::atoi(v.c_str()));
    else {
      std::fprintf(stderr, "tape_fading_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (speed < 1 || speed > 4 || (wav.empty() == dump.empty())) {
    std::fprintf(stderr, "usage: tape_fading_bench --wav OUT.wav --speed N --channel good|moderate|poor|flutter "
                         "[--drift HZ_PER_MIN] [--snr DB] [--seed N]\n"
                         "       tape_fading_bench --score DUMP --speed N [--png OUT.png]\n");
    return 2;
  }
  return wav.empty() ? score(dump, speed, png) : write_reply(wav, speed, fading, drift, snr, seed);
}
