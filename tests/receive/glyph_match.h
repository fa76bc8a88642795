#pragma once
// Finding glyphs on a tape read back from the screen: where each glyph of a
// text was sent, and how well the glyph's drawing fits the tape there.
#include <cmath>
#include <string>
#include <vector>

#include "mthell/glyphs.h"
#include "receive/tape/tape_analyser.h"
#include "tape_dump.h"

namespace tape_test {

struct Placed {
  char ch;
  int column;  // the glyph's first column on the tape
};

// Where each glyph of the text lies on a tape that starts with the signal.
inline std::vector<Placed> placed(const std::string& text) {
  std::vector<Placed> out;
  int at = 0;
  for (const char c : text) {
    if (c == ' ') {
      at += 9;
      continue;
    }
    at += 4;
    out.push_back({c, at});
    at += lets[c - kFirstGlyphCode].ncols;
  }
  return out;
}

// Normalised correlation of a glyph's drawing with the tape at column x,
// moved dy pixels up, over `width` columns (a narrower glyph dark beyond its
// own): lit rows fill both pixels of their cell.
inline double match(const std::vector<PixelColumn>& tape, char c, int x, int dy, int width) {
  const letel& g = lets[c - kFirstGlyphCode];
  std::vector<double> t, v;
  for (int k = 0; k < width; ++k) {
    for (int p = 0; p < receive::kColumnPixels; ++p) {
      const int row = p / 2 - 1;
      t.push_back(k < g.ncols && row >= 0 && row < kToneRows && (g.el[k] >> row & 1) ? 1.0 : 0.0);
      const int q = p + dy;
      const int col = x + k;
      v.push_back(col >= 0 && col < static_cast<int>(tape.size()) && q >= 0 && q < receive::kColumnPixels
                      ? tape[static_cast<size_t>(col)][static_cast<size_t>(q)]
                      : 0.0);
    }
  }
  auto centred = [](std::vector<double>& a) {
    double m = 0;
    for (double e : a) m += e;
    m /= a.size();
    double ss = 0;
    for (double& e : a) {
      e -= m;
      ss += e * e;
    }
    return std::sqrt(ss);
  };
  const double nt = centred(t), nv = centred(v);
  if (nt == 0 || nv == 0) return 0;
  double dot = 0;
  for (size_t i = 0; i < t.size(); ++i) dot += t[i] * v[i];
  return dot / (nt * nv);
}

struct Found {
  double score;
  int x, dy;
};

// The best place for the glyph near where it was sent: the chip's slow
// attack puts a stroke's light a column or two late at speed setting 1.
inline Found best_near(const std::vector<PixelColumn>& tape, char c, int x0) {
  Found best{-2, 0, 0};
  const int width = lets[c - kFirstGlyphCode].ncols;
  for (int x = x0 - 2; x <= x0 + 3; ++x)
    for (int dy = -2; dy <= 2; ++dy) {
      const double s = match(tape, c, x, dy, width);
      if (s > best.score) best = {s, x, dy};
    }
  return best;
}

// The best place for the glyph anywhere on the tape.
inline Found best_anywhere(const std::vector<PixelColumn>& tape, char c) {
  Found best{-2, 0, 0};
  for (int x = 0; x < static_cast<int>(tape.size()); x += 5) {
    const Found f = best_near(tape, c, x);
    if (f.score > best.score) best = f;
  }
  return best;
}

}  // namespace tape_test
